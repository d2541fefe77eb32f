// SPDX-License-Identifier: GPL-3.0-or-later
// InterfaceList: what this host could share, as tarnwick-headless --interfaces prints it.
#pragma once

#include "spot/networkinterface.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// The rows are the worker's own offer (the interfaces a run may name), so what is listed is
// exactly what the settings may hold: one row per interface with its name, its kind
// (ethernet, wireless, or wireless with ad hoc support), whether it runs, and its IPv4
// addresses; then the access point's availability.
namespace InterfaceList {

struct AccessPoints {
    bool hosted = false; // the hosted network
    bool direct = false; // the Wi-Fi Direct access point
};

// The table's text: a header and one line per interface, then the access point line.
QByteArray format(const QList<NetworkInterface> &interfaces, const QStringList &adhocNames, AccessPoints accessPoints);
// Starts a worker, takes its offer and the access points' availability, closes it, prints.
int print();

} // namespace InterfaceList
