// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPServerConnection: one connection of a device to the gateway server.
#pragma once

#include "upnp/httpconnection.h"

// Reads one request as every UPnP connection does (HttpConnection) and hands it to the
// gateway server through processResponse(); stays alive while the server handles it.
class UPnPServerConnection : public HttpConnection
{
    Q_OBJECT
public:
    UPnPServerConnection(qintptr descriptor, int idleMilliseconds, QObject *parent);

private slots:
    void clientTcpSocketReadyRead();
    void clientTcpSocketDisconnected();
};
