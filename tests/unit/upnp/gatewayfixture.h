// SPDX-License-Identifier: GPL-3.0-or-later
// A gateway server with its real collaborators (clock, user table, translation), not listening.
#pragma once

#include "app/uptime.h"
#include "engine/arptable.h"
#include "engine/natservice.h"
#include "upnp/upnpclient.h"
#include "upnp/upnpserver.h"

#include <QHostAddress>
#include <QtEndian>
#include <QtTest>

// For test table columns.
Q_DECLARE_METATYPE(QHostAddress)

namespace gateway {

inline const QHostAddress kPhone(QStringLiteral("192.168.51.10"));
inline const QHostAddress kLaptop(QStringLiteral("192.168.51.20"));
inline const QHostAddress kStranger(QStringLiteral("192.168.51.99")); // on the network, not a user
inline const QHostAddress kPublic(QStringLiteral("198.51.100.2"));

inline quint32 networkOrder(const QHostAddress &address)
{
    return qToBigEndian(address.toIPv4Address());
}

// Advances the uptime counter by `seconds`, as its own timer would.
inline void tick(UpTime &clock, int seconds = 1)
{
    for (int i = 0; i < seconds; ++i)
        QVERIFY(QMetaObject::invokeMethod(&clock, "timeout"));
}

// The phone and the laptop are users; the upstream client is not connected.
struct Gateway {
    UpTime clock;
    ARPTable users{&clock};
    NATService translator{&clock};
    UPnPClient client{&clock};
    UPnPServer server{&client, &users, &translator, &clock};

    Gateway()
    {
        UserRecord phone;
        phone.mac = QByteArray::fromHex("020000510001");
        users.add(networkOrder(kPhone), phone);
        UserRecord laptop;
        laptop.mac = QByteArray::fromHex("020000510002");
        users.add(networkOrder(kLaptop), laptop);
        server.setInternetAddress(kPublic);
    }

    HttpResponse handle(const QByteArray &request, const QHostAddress &requester)
    {
        HttpResponse response(200, QStringLiteral("OK"));
        server.processResponse(HttpRequest(request), &response, requester);
        return response;
    }

    // The static mapping of an enabled port mapping, as the translation holds it.
    std::optional<PortEntry> staticMapping(quint8 protocol, const QHostAddress &client, quint16 internalPort,
                                           quint16 externalPort, const QHostAddress &remote = QHostAddress())
    {
        PortKey key;
        key.privateAddress = networkOrder(client);
        key.privatePort = qToBigEndian(internalPort);
        key.remoteAddress = remote.isNull() ? 0 : networkOrder(remote);
        key.staticPort = qToBigEndian(externalPort);
        PortTable *table = protocol == 1 ? translator.tcpTable() : translator.udpTable();
        return table->entry(key);
    }
};

} // namespace gateway
