// SPDX-License-Identifier: GPL-3.0-or-later
// RouterTransport: router-mode translation of TCP segments and UDP datagrams.
#include "engine/routertransport.h"

#include "engine/checksum.h"
#include "engine/natservice.h"
#include "engine/porttable.h"
#include "engine/tcpview.h"
#include "engine/udpview.h"

#include <QtEndian>

namespace {

constexpr quint16 kDnsPortRaw = qToBigEndian(RouterTransport::kDnsPort);

// The transport checksum after the last change (UDP keeps a 0).
void fillChecksum(IPv4View &ip, const TCPView &)
{
    Checksum::fillTCP(ip);
}

void fillChecksum(IPv4View &ip, const UDPView &)
{
    Checksum::fillUDP(ip);
}

} // namespace

RouterTransport::RouterTransport(RouterPath &path)
    : m_path(path)
{
}

void RouterTransport::tcp(RouterFrame &frame)
{
    TCPView tcp(frame.ip);
    PortTable &table = *m_path.translator().tcpTable();
    prefetch(frame, tcp, table);
    if (!Checksum::verifyTCP(frame.ip))
        return;
    if (m_path.isPrivateEngine())
        fromClient(frame, tcp, table, tcp.flags());
    else
        fromInternet(frame, tcp, table, tcp.flags());
}

void RouterTransport::udp(RouterFrame &frame)
{
    UDPView udp(frame.ip);
    PortTable &table = *m_path.translator().udpTable();
    prefetch(frame, udp, table);
    if (!Checksum::verifyUDP(frame.ip))
        return;
    if (m_path.isPrivateEngine())
        fromClient(frame, udp, table, 0);
    else
        fromInternet(frame, udp, table, 0);
}

// The table's index slot for this packet's flow is fetched while the checksum is verified:
// with many mappings it is a cache miss, and the verification is independent of it.
template <typename View>
void RouterTransport::prefetch(const RouterFrame &frame, const View &view, const PortTable &table) const
{
    if (!view.valid())
        return;
    if (m_path.isPrivateEngine())
        table.prefetchOutbound(frame.ip.source(), view.sourcePort(), frame.ip.destination(), view.destinationPort());
    else
        table.prefetchInbound(qFromBigEndian(view.destinationPort()), frame.ip.source(), view.sourcePort());
}

// A packet for the public address goes round to a client when a static mapping claims its
// port, or when it answers such a packet (the flow it belongs to has a mapping).
bool RouterTransport::hairpins(quint32 client, quint16 clientPort, quint16 port, const PortTable &table) const
{
    return table.claimsPort(qFromBigEndian(port))
        || table.findOutbound(client, clientPort, m_path.publicAddress(), port).has_value();
}

// Out through the table as a packet to the public address, and in again as one from it.
template <typename View>
void RouterTransport::hairpin(RouterFrame &frame, View &view, PortTable &table, quint8 flags)
{
    const quint32 sender = frame.ip.source();
    const quint32 publicAddress = m_path.publicAddress();
    const std::optional<quint16> external = table.translateOutbound(
        sender, view.sourcePort(), publicAddress, view.destinationPort(), frame.length, flags);
    if (!external)
        return;
    const std::optional<PortKey> key = table.translateInbound(
        qFromBigEndian(view.destinationPort()), publicAddress, qToBigEndian(*external), frame.length, flags);
    if (!key)
        return; // the port belongs to a client that is not here: nothing to hand the host
    const QByteArray mac = m_path.userMac(key->privateAddress);
    if (mac.isEmpty())
        return;
    frame.ip.setSource(publicAddress);
    view.setSourcePort(qToBigEndian(*external));
    frame.ip.setDestination(key->privateAddress);
    view.setDestinationPort(key->privatePort);
    fillChecksum(frame.ip, view);
    m_path.betweenClients(frame, sender, key->privateAddress, mac);
}

template <typename View>
void RouterTransport::fromClient(RouterFrame &frame, View &view, PortTable &table, quint8 flags)
{
    NATService &translator = m_path.translator();
    const quint32 client = frame.ip.source();
    const quint32 destination = frame.ip.destination();
    const bool dnsQuery = destination == translator.privateGateway() && view.destinationPort() == kDnsPortRaw;
    if (destination == m_path.publicAddress() && hairpins(client, view.sourcePort(), view.destinationPort(), table)) {
        hairpin(frame, view, table, flags);
        return;
    }
    if ((!dnsQuery && m_path.isHostAddress(destination)) || !m_path.gatewayKnown()) {
        m_path.pass(frame);
        return;
    }
    const std::optional<quint16> port = table.translateOutbound(
        client, view.sourcePort(), frame.ip.destination(), view.destinationPort(), frame.length, flags);
    if (!port) {
        m_path.pass(frame);
        return;
    }
    if (dnsQuery)
        frame.ip.setDestination(translator.dnsServer());
    frame.ip.setSource(m_path.publicAddress());
    view.setSourcePort(qToBigEndian(*port));
    fillChecksum(frame.ip, view);
    m_path.toInternet(frame, client);
}

template <typename View>
void RouterTransport::fromInternet(RouterFrame &frame, View &view, PortTable &table, quint8 flags)
{
    NATService &translator = m_path.translator();
    const quint16 external = qFromBigEndian(view.destinationPort());
    std::optional<PortKey> key;
    const bool dnsAnswer = frame.ip.source() == translator.dnsServer() && view.sourcePort() == kDnsPortRaw;
    if (dnsAnswer)
        key = table.translateInbound(external, translator.privateGateway(), kDnsPortRaw, frame.length, flags);
    const bool redirected = key.has_value();
    if (!key)
        key = table.translateInbound(external, frame.ip.source(), view.sourcePort(), frame.length, flags);
    const QByteArray mac = key ? m_path.userMac(key->privateAddress) : QByteArray();
    if (mac.isEmpty()) {
        m_path.pass(frame);
        return;
    }
    if (redirected)
        frame.ip.setSource(translator.privateGateway());
    frame.ip.setDestination(key->privateAddress);
    view.setDestinationPort(key->privatePort);
    fillChecksum(frame.ip, view);
    m_path.toClient(frame, key->privateAddress, mac);
}
