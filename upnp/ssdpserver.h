// SPDX-License-Identifier: GPL-3.0-or-later
// SSDPServer: answers the M-SEARCH requests of the private network with the gateway's location.
#pragma once

#include "spot/networkinterface.h"
#include "upnp/httprequest.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

class BroadcastSocket;

// How this works (UDA 1.0 section 1.2.3): the responder listens on UDP port 1900 of the
// private interface and joins 239.255.255.250 there; it hears that interface alone, so
// searches from the Internet side are never answered. Every M-SEARCH (method exactly that)
// whose ST names one of the eight search targets exactly gets one unicast response back to
// its sender; "ssdp:all" gets one per target, in list order. Responses carry Cache-Control,
// Server, Location (http://<address>:<port>/desc/root), ST and USN (the UDN, "::", the
// target) and leave from the private address at once, without the random MX delay. MAN, MX
// and HOST are not examined; any other request, an unknown target, a target in another
// letter case and the device's own uuid get nothing. No announcements are sent.
class SSDPServer : public QObject
{
    Q_OBJECT
public:
    explicit SSDPServer(QObject *parent = nullptr);
    ~SSDPServer() override;

    void setAddress(const QHostAddress &address) { m_address = address; }
    void setInterface(const NetworkInterface &interface) { m_interface = interface; }
    void setPort(quint16 port) { m_port = port; }

    // Binds and joins the group; false (and nothing left open) when either fails.
    bool start();
    void stop();
    bool isRunning() const;

    // The datagrams that answer one received request, in sending order.
    QList<QByteArray> answers(const HttpRequest &request) const;
    const QStringList &searchTargets() const { return m_searchTargets; }

private slots:
    void socketReadyRead();

private:
    QByteArray answer(const QString &target) const;

    QHostAddress m_address;
    NetworkInterface m_interface;
    quint16 m_port = 0;
    std::unique_ptr<BroadcastSocket> m_socket;
    QStringList m_searchTargets;
};
