// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPMonitorConnection: one connection of the upstream router to the event monitor.
#pragma once

#include "upnp/httpconnection.h"

// Reads one request as every UPnP connection does (HttpConnection) and hands it to the
// monitor through processResponse().
class UPnPMonitorConnection : public HttpConnection
{
    Q_OBJECT
public:
    UPnPMonitorConnection(qintptr descriptor, int idleMilliseconds, QObject *parent);

private slots:
    void socketReadyRead();
    void socketDisconnected();
};
