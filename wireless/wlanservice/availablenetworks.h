// SPDX-License-Identifier: GPL-3.0-or-later
// AvailableNetworks: the networks an interface sees, from scan results, stored networks and STATUS.
#pragma once

#include "wireless/wpactrl/ctrlreplies.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// One entry per network and profile, as the program's network list wants them: every SSID
// in sight (per BSS type) once, with the strongest signal of its access points; an SSID
// that a stored network (a network configured in the daemon) names comes first with that
// profile and then once more without it. Entries are ordered by signal, strongest first.
namespace AvailableNetworks {

struct Entry {
    QByteArray ssid;
    QString profileName;    // the stored network's SSID as text; empty for the entry without profile
    unsigned bssType = 1;   // 1 infrastructure, 2 independent
    unsigned signalQuality = 0;
    bool securityEnabled = false;
    unsigned authAlgorithm = 1;
    unsigned cipherAlgorithm = 0;
    unsigned flags = 0;     // 1 connected, 2 has profile
};

// What the scan flags of one BSS say: "[WPA2-PSK-CCMP][ESS]" is RSNA-PSK with CCMP.
struct Algorithms {
    unsigned bssType = 1;
    bool securityEnabled = false;
    unsigned authAlgorithm = 1;
    unsigned cipherAlgorithm = 0;
};
Algorithms fromFlags(const QByteArray &flags);

// -100 dBm (or less) is 0, -50 dBm (or more) is 100, linear between.
unsigned signalQuality(int dbm);

// The name under which a stored network is offered: its SSID as UTF-8 text.
QString profileName(const QByteArray &ssid);

// `ignored`: ids of networks that are no profiles of the user (the program's own temporary
// networks). `status`: the interface's STATUS.
QList<Entry> build(const QList<CtrlReplies::ScanRow> &scan, const QList<CtrlReplies::NetworkRow> &stored,
                   const QMap<QByteArray, QByteArray> &status, const QSet<int> &ignored);

} // namespace AvailableNetworks
