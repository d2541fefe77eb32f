// SPDX-License-Identifier: GPL-3.0-or-later
// HttpServer: the TCP listener of the gateway server and of the event monitor.
#include "upnp/httpserver.h"

#include "upnp/httpconnection.h"
#include "upnp/upnpprotocol.h"

#include <QNetworkProxy>
#include <QTcpSocket>

HttpServer::HttpServer(QObject *parent)
    : QTcpServer(parent)
{
    setProxy(QNetworkProxy::NoProxy);
}

void HttpServer::incomingConnection(qintptr handle)
{
    if (m_connections >= UPnP::kMaxConnections) {
        // The refused descriptor is adopted by a short-lived socket and aborted, which closes it
        // at once without counting it.
        QTcpSocket refused;
        refused.setSocketDescriptor(handle);
        refused.abort();
        return;
    }
    HttpConnection *connection = createConnection(handle);
    ++m_connections;
    // The count falls only when the connection object is destroyed, so a connection that is closed
    // but never deleted keeps its slot.
    connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
}

int HttpServer::idleMilliseconds() const
{
    return m_tuning.milliseconds(UPnP::kIdleSeconds);
}
