// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPServerConnection: one connection of a device to the gateway server.
#include "upnp/upnpserverconnection.h"

UPnPServerConnection::UPnPServerConnection(qintptr descriptor, int idleMilliseconds, QObject *parent)
    : HttpConnection(descriptor, idleMilliseconds, parent)
{
    // The socket belongs to the base built from the descriptor; arriving data goes to the base's
    // readAvailable() and a closed peer to peerGone().
    connect(socket(), &QTcpSocket::readyRead, this, &UPnPServerConnection::clientTcpSocketReadyRead);
    connect(socket(), &QTcpSocket::disconnected, this, &UPnPServerConnection::clientTcpSocketDisconnected);
}

void UPnPServerConnection::clientTcpSocketReadyRead()
{
    readAvailable();
}

void UPnPServerConnection::clientTcpSocketDisconnected()
{
    peerGone();
}
