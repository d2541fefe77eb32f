// SPDX-License-Identifier: GPL-3.0-or-later
// Wi-Fi Direct on the host: how its radios and group interfaces are named, found and described.
#pragma once

#include <QSet>
#include <QString>

// The program offers its Wi-Fi Direct access point when an adapter's description contains
// "Wi-Fi Direct", and runs it on the running adapter whose description says so. On Linux,
// wpa_supplicant runs Wi-Fi Direct on a radio R through a P2P device of its own, named
// "p2p-dev-R": a control socket in the daemon's control directory, with no network
// interface. While a group runs, the daemon adds a group interface "p2p-R-<n>" (a network
// interface, with a control socket of the same name in that directory). So the host's
// adapter list describes:
// - a wireless link R whose P2P device's socket is in the directory as "<its description>
//   (Wi-Fi Direct)": the radio can run the access point, before anything runs;
// - a wireless link named as a group interface whose own socket is in the directory as
//   "Wi-Fi Direct group (<its description>)": the group's interface, the access point's
//   adapter while it runs.
// Both contain "Wi-Fi Direct"; only a group's description begins with "Wi-Fi Direct group",
// which is how the access point finds its interface and never takes the radio. The facts
// are the daemon's sockets, so the real daemon and the radio simulator of the tests are
// described alike. The control directory is the machine-wide store's (SystemStore).
namespace platform::wifidirect {

inline constexpr char kMarker[] = "Wi-Fi Direct";
inline constexpr char kGroupDescription[] = "Wi-Fi Direct group";
inline constexpr char kDevicePrefix[] = "p2p-dev-";
inline constexpr char kGroupPrefix[] = "p2p-";

// "p2p-dev-R" for radio R.
QString deviceName(const QString &radio);
// "p2p-R-<n>".
QString groupName(const QString &radio, int index);
bool isDeviceName(const QString &name);
bool isGroupName(const QString &name);

QString radioDescription(const QString &description);
QString groupDescription(const QString &description);
bool isGroupDescription(const QString &description);

// The socket names in wpa_supplicant's control directory.
class Facts
{
public:
    Facts() = default;
    explicit Facts(QSet<QString> socketNames);
    // Read from `controlDirectory` (sockets only); empty when it cannot be read.
    static Facts read(const QString &controlDirectory);

    bool hasDevice(const QString &radio) const;
    bool isGroup(const QString &name) const;
    // The description a wireless link `name` gets, from its plain `description`.
    QString describe(const QString &name, const QString &description) const;

private:
    QSet<QString> m_sockets;
};

} // namespace platform::wifidirect
