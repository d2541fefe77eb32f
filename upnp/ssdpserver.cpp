// SPDX-License-Identifier: GPL-3.0-or-later
// SSDPServer: answers the M-SEARCH requests of the private network with the gateway's location.
#include "upnp/ssdpserver.h"

#include "platform/broadcastsocket.h"
#include "upnp/httpresponse.h"
#include "upnp/upnpprotocol.h"

#include <optional>

// The eight targets answers() accepts, matched exactly and in letter case; their order here is the
// order of the replies to "ssdp:all".
SSDPServer::SSDPServer(QObject *parent)
    : QObject(parent)
    , m_searchTargets({
          QStringLiteral("upnp:rootdevice"),
          QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
          QStringLiteral("urn:schemas-upnp-org:device:WANConnectionDevice:1"),
          QStringLiteral("urn:schemas-upnp-org:device:WANDevice:1"),
          QStringLiteral("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"),
          QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1"),
          QStringLiteral("urn:schemas-upnp-org:service:WANPPPConnection:1"),
          QStringLiteral("urn:schemas-upnp-org:service:Layer3Forwarding:1"),
      })
{
}

SSDPServer::~SSDPServer() = default;

bool SSDPServer::start()
{
    // Any socket from an earlier start() is dropped first, so a restart binds afresh.
    stop();
    auto socket = std::make_unique<BroadcastSocket>();
    // On failure the local unique_ptr destroys the new socket and m_socket stays null, so
    // isRunning() reports false.
    if (!socket->bind(m_address, UPnP::kSsdpPort))
        return false;
    if (!socket->joinMulticastGroup(QHostAddress(QString::fromLatin1(UPnP::kSsdpGroup)), m_interface.index()))
        return false;
    connect(socket.get(), &BroadcastSocket::readyRead, this, &SSDPServer::socketReadyRead);
    // m_socket is set only once binding and joining have both succeeded.
    m_socket = std::move(socket);
    return true;
}

void SSDPServer::stop()
{
    m_socket.reset();
}

bool SSDPServer::isRunning() const
{
    return m_socket != nullptr;
}

QList<QByteArray> SSDPServer::answers(const HttpRequest &request) const
{
    if (request.method() != QLatin1String("M-SEARCH"))
        return {};
    const QString target = request.header(QStringLiteral("st"));
    // An exact match gives one datagram; for example, ST "upnp:rootdevice" gets a single answer
    // whose USN ends in "::upnp:rootdevice".
    if (m_searchTargets.contains(target))
        return {answer(target)};
    QList<QByteArray> all;
    // The all-targets ST gets one answer per entry of m_searchTargets, so eight datagrams; any
    // other ST leaves the list empty and nothing is sent.
    if (target == QLatin1String(UPnP::kSsdpAll)) {
        for (const QString &each : m_searchTargets)
            all.append(answer(each));
    }
    return all;
}

QByteArray SSDPServer::answer(const QString &target) const
{
    HttpResponse response(200, QStringLiteral("OK"));
    response.setHeader(QStringLiteral("Cache-Control"), QString::fromLatin1(UPnP::kSsdpMaxAge));
    response.setHeader(QStringLiteral("Server"), QString::fromLatin1(UPnP::kProductToken));
    // Location points at this host's own HTTP port set through setPort(), not the SSDP port.
    response.setHeader(QStringLiteral("Location"), QStringLiteral("http://%1:%2%3")
                                                       .arg(m_address.toString())
                                                       .arg(m_port)
                                                       .arg(QLatin1String(UPnP::kRootDescriptionPath)));
    response.setHeader(QStringLiteral("ST"), target);
    response.setHeader(QStringLiteral("USN"), QLatin1String(UPnP::kDeviceUdn) + QLatin1String("::") + target);
    return response.toByteArray();
}

void SSDPServer::socketReadyRead()
{
    // Reads until receive() has no datagram; testing m_socket each turn ends the loop once the
    // socket is gone.
    while (m_socket) {
        const std::optional<BroadcastSocket::Datagram> datagram = m_socket->receive();
        if (!datagram)
            return;
        // Each reply goes unicast to the sender's address and port, not to the multicast group.
        for (const QByteArray &reply : answers(HttpRequest(datagram->data)))
            m_socket->send(reply, datagram->sender, datagram->senderPort);
    }
}
