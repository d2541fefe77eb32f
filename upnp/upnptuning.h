// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPTuning: the length of a second for the UPnP timers, and where the upstream search goes.
#pragma once

#include "upnp/upnpprotocol.h"

#include <QHostAddress>
#include <QtGlobal>

// Every timer of the subsystem is written in seconds of the uptime counter; a timer of N
// seconds runs N * millisecondsPerSecond milliseconds. The program keeps the defaults. A
// test that shortens the second drives the uptime counter at the same pace, so leases,
// sweeps, reply deadlines, renewals and searches keep their proportions and take moments.
// The search destination lets a test answer the upstream search from a loopback router.
struct UPnPTuning {
    int millisecondsPerSecond = 1000;
    QHostAddress searchAddress = QHostAddress(QString::fromLatin1(UPnP::kSsdpGroup));
    quint16 searchPort = UPnP::kSsdpPort;

    int milliseconds(qint64 seconds) const
    {
        const qint64 ms = seconds * millisecondsPerSecond;
        // QTimer takes an int; longer waits are cut to about 24 days.
        return int(qBound<qint64>(0, ms, 0x7fffffff));
    }
};
