// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlReplies: reading the replies of the control interface into values.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <optional>

// Every reader accepts a reply with or without its last line end and never reads past the
// text it is given; a reply that is not of the expected form gives no value (or an empty
// one where noted), never a partial guess.
namespace CtrlReplies {

// The reply without its last line end.
QByteArray trimmed(const QByteArray &reply);
bool isOk(const QByteArray &reply);
bool isPong(const QByteArray &reply);
// FAIL, or FAIL-<reason>.
bool isFailure(const QByteArray &reply);
bool isUnknownCommand(const QByteArray &reply);

// ADD_NETWORK: the new network's id.
std::optional<int> networkId(const QByteArray &reply);

// STATUS and other key=value replies; lines without '=' are skipped. The value is the rest
// of the line after the first '=' (SSIDs stay escaped).
QMap<QByteArray, QByteArray> keyValues(const QByteArray &reply);

// One row of LIST_NETWORKS.
struct NetworkRow {
    int id = -1;
    QByteArray ssid;  // unescaped bytes
    QByteArray bssid; // "any" when not fixed
    QByteArrayList flags; // "CURRENT", "DISABLED", "TEMP-DISABLED", ...
    bool hasFlag(const QByteArray &flag) const { return flags.contains(flag); }
};
// No value when the header is missing; rows that cannot be read are skipped.
std::optional<QList<NetworkRow>> networkList(const QByteArray &reply);

// One row of SCAN_RESULTS.
struct ScanRow {
    QByteArray bssid;
    int frequency = 0; // MHz
    int signal = 0;    // dBm
    QByteArray flags;  // "[WPA2-PSK-CCMP][ESS]"
    QByteArray ssid;   // unescaped bytes
};
std::optional<QList<ScanRow>> scanResults(const QByteArray &reply);

// The bracketed words of a flags field: "[WPA2-PSK-CCMP][ESS]" gives WPA2-PSK-CCMP, ESS.
QByteArrayList bracketedFlags(const QByteArray &flags);

// INTERFACES: one name a line.
QByteArrayList lines(const QByteArray &reply);

// DRIVER_FLAGS: "<16 hex digits>:" then one capability name a line.
struct DriverFlags {
    quint64 mask = 0;
    QByteArrayList names;
    bool has(const QByteArray &name) const { return names.contains(name); }
};
std::optional<DriverFlags> driverFlags(const QByteArray &reply);

} // namespace CtrlReplies
