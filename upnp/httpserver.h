// SPDX-License-Identifier: GPL-3.0-or-later
// HttpServer: the TCP listener of the gateway server and of the event monitor.
#pragma once

#include "upnp/upnptuning.h"

#include <QTcpServer>

class HttpConnection;

// Listens without proxy and hands each accepted socket to a connection object of the
// subclass (createConnection()), a child of the server. At most 64 connections live at
// once: a socket accepted beyond that is closed at once, so a peer that opens connections
// and never sends cannot exhaust the worker's descriptors.
class HttpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);

    void setTuning(const UPnPTuning &tuning) { m_tuning = tuning; }
    const UPnPTuning &tuning() const { return m_tuning; }
    int connectionCount() const { return m_connections; }

protected:
    void incomingConnection(qintptr handle) override;
    // A connection for the accepted socket, its processResponse() connected; the server
    // takes care of its count.
    virtual HttpConnection *createConnection(qintptr handle) = 0;
    int idleMilliseconds() const;

private:
    UPnPTuning m_tuning;
    int m_connections = 0;
};
