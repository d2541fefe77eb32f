// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPMonitorConnection: one connection of the upstream router to the event monitor.
#include "upnp/upnpmonitorconnection.h"

UPnPMonitorConnection::UPnPMonitorConnection(qintptr descriptor, int idleMilliseconds, QObject *parent)
    : HttpConnection(descriptor, idleMilliseconds, parent)
{
    connect(socket(), &QTcpSocket::readyRead, this, &UPnPMonitorConnection::socketReadyRead);
    connect(socket(), &QTcpSocket::disconnected, this, &UPnPMonitorConnection::socketDisconnected);
}

void UPnPMonitorConnection::socketReadyRead()
{
    readAvailable();
}

void UPnPMonitorConnection::socketDisconnected()
{
    peerGone();
}
