// SPDX-License-Identifier: GPL-3.0-or-later
// PortMappingEntry: one port mapping, as the gateway keeps it and as the upstream router reports it.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The same record serves the gateway's table and the client's copy of the upstream table.
// A mapping is named by (remote host, external port, protocol). `expiry` is a reading of
// the uptime counter; 0 means no lease.
struct PortMappingEntry {
    QHostAddress remoteHost; // null: any remote host
    quint16 externalPort = 0;
    quint8 protocol = 0;     // 1 TCP, 2 UDP
    quint16 internalPort = 0;
    QHostAddress internalClient;
    bool enabled = false;
    QString description;
    quint32 expiry = 0;
};

Q_DECLARE_METATYPE(PortMappingEntry)
Q_DECLARE_METATYPE(QList<PortMappingEntry>)
