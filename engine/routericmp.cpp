// SPDX-License-Identifier: GPL-3.0-or-later
// RouterICMP: router-mode translation of ICMP echo messages and of errors about translated flows.
#include "engine/routericmp.h"

#include "engine/checksum.h"
#include "engine/icmpview.h"
#include "engine/natservice.h"
#include "engine/porttable.h"
#include "engine/quotedheaderview.h"
#include "engine/querytable.h"

#include <QtEndian>

namespace {

// The flags a look-up passes for an ICMP error about a flow: read as a reset.
constexpr quint8 kErrorFlags = Wire::kTCPRst;

} // namespace

RouterICMP::RouterICMP(RouterPath &path)
    : m_path(path)
{
}

void RouterICMP::handle(RouterFrame &frame)
{
    // The checksum is checked before any field is read, and a mismatch returns without a send, so
    // the message is dropped rather than passed.
    if (!Checksum::verifyICMP(frame.ip))
        return;
    ICMPView icmp(frame.ip);
    // The private engine reads frames that come from clients. The other engine reads frames that
    // arrive from the Internet side.
    if (m_path.isPrivateEngine())
        fromClient(frame, icmp);
    else
        fromInternet(frame, icmp);
}

void RouterICMP::fromClient(RouterFrame &frame, ICMPView &icmp)
{
    // Messages for the host's own addresses go up untranslated. While the gateway MAC is unknown,
    // every client message also goes up untranslated, because toInternet has no MAC to send to.
    if (m_path.isHostAddress(frame.ip.destination()) || !m_path.gatewayKnown()) {
        m_path.pass(frame);
        return;
    }
    if (icmp.type() == Wire::kICMPEchoRequest) {
        echoRequest(frame, icmp);
    } else if (icmp.type() == Wire::kICMPDestinationUnreachable) {
        // If the quoted header fails its checksum, the message is dropped. If it passes but no
        // flow is found, clientError passes it.
        QuotedHeaderView quote(icmp);
        if (Checksum::verifyQuotedHeader(quote))
            clientError(frame, quote, icmp.type());
    } else if (icmp.type() == Wire::kICMPTimeExceeded) {
        QuotedHeaderView quote(icmp);
        // Time exceeded is translated only when it quotes TCP. Quotes of UDP or echo go on
        // untranslated. valid() is tested before the protocol is read.
        if (quote.valid() && quote.protocol() == Wire::kProtocolTCP && Checksum::verifyQuotedHeader(quote))
            clientError(frame, quote, icmp.type());
        else
            m_path.pass(frame);
    } else {
        m_path.pass(frame);
    }
}

void RouterICMP::fromInternet(RouterFrame &frame, ICMPView &icmp)
{
    if (icmp.type() == Wire::kICMPEchoReply) {
        echoReply(frame, icmp);
    } else if (icmp.isError()) {
        QuotedHeaderView quote(icmp);
        if (Checksum::verifyQuotedHeader(quote))
            internetError(frame, quote);
    } else {
        m_path.pass(frame);
    }
}

void RouterICMP::echoRequest(RouterFrame &frame, ICMPView &icmp)
{
    const quint32 client = frame.ip.source();
    // The external identifier comes back in host order, so it is swapped at the next write. An
    // empty result leaves the request untranslated and passed with its private source.
    const std::optional<quint16> identifier = m_path.translator().icmpTable()->translateOutbound(
        client, frame.ip.destination(), icmp.identifier(), frame.length);
    if (!identifier) {
        m_path.pass(frame);
        return;
    }
    frame.ip.setSource(m_path.publicAddress());
    icmp.setIdentifier(qToBigEndian(*identifier));
    // The ICMP checksum is recomputed after the identifier change. The IP header checksum is
    // filled later, in forward.
    Checksum::fillICMP(frame.ip);
    m_path.toInternet(frame, client);
}

void RouterICMP::echoReply(RouterFrame &frame, ICMPView &icmp)
{
    // The match uses the host-order identifier and the replying host's address. The returned
    // key->identifier is written back as stored, with no byte swap.
    const std::optional<QueryKey> key = m_path.translator().icmpTable()->translateInbound(
        qFromBigEndian(icmp.identifier()), frame.ip.source(), frame.length);
    // A missing mapping and a private address that is no longer a user both give an empty MAC, so
    // one test covers both.
    const QByteArray mac = key ? m_path.userMac(key->privateAddress) : QByteArray();
    if (mac.isEmpty()) {
        m_path.pass(frame);
        return;
    }
    frame.ip.setDestination(key->privateAddress);
    icmp.setIdentifier(key->identifier);
    Checksum::fillICMP(frame.ip);
    m_path.toClient(frame, key->privateAddress, mac);
}

// A client refuses a packet that reached it through the translator: the quote names the
// remote end as its source and the client as its destination.
void RouterICMP::clientError(RouterFrame &frame, QuotedHeaderView &quote, quint8 type)
{
    const quint32 client = frame.ip.source();
    // port is in host order: it feeds Checksum::adjust directly and is swapped into externalPort
    // for writing.
    const std::optional<quint16> port = quotedClientFlow(quote, type, frame.length);
    if (!port) {
        m_path.pass(frame);
        return;
    }
    const quint32 publicAddress = m_path.publicAddress();
    const quint16 externalPort = qToBigEndian(*port);
    // Two incremental updates follow: the client address becomes the public address, then the
    // client port becomes the external port. For example, 50000 becomes 61000.
    if (quote.protocol() == Wire::kProtocolTCP && quote.hasTcpChecksum()) {
        quint16 sum = Checksum::adjustAddress(quote.tcpChecksum(), quote.destination(), publicAddress);
        sum = Checksum::adjust(sum, qFromBigEndian(quote.tcpDestinationPort()), *port);
        quote.setTcpChecksum(sum);
    } else if (quote.protocol() == Wire::kProtocolUDP) {
        // A UDP checksum of 0 means none, which avoids recomputing over payload the quote lacks.
        quote.setUdpChecksum(0);
    }
    quote.setDestination(publicAddress);
    quote.setUdpDestinationPort(externalPort); // the same two bytes for TCP
    // The quoted IP header checksum is filled before the ICMP checksum, because the ICMP checksum
    // covers the quote.
    Checksum::fillQuotedHeader(quote);
    // The outer source becomes the public address too, so the error seems to come from the host.
    frame.ip.setSource(m_path.publicAddress());
    Checksum::fillICMP(frame.ip);
    m_path.toInternet(frame, client);
}

// The external port of the client's flow that the quote names. UDP keeps its old rule: the
// look-up passes flags 4 and shortens the flow (destination unreachable only). TCP only
// finds the connection.
std::optional<quint16> RouterICMP::quotedClientFlow(QuotedHeaderView &quote, quint8 type, quint32 length)
{
    NATService &translator = m_path.translator();
    // The quote describes a packet sent to the client. Its destination and source are therefore
    // passed as the flow's private and remote ends, in that order.
    if (quote.protocol() == Wire::kProtocolUDP && type == Wire::kICMPDestinationUnreachable)
        return translator.udpTable()->translateOutbound(quote.destination(), quote.udpDestinationPort(),
                                                        quote.source(), quote.udpSourcePort(), length,
                                                        kErrorFlags);
    if (quote.protocol() == Wire::kProtocolTCP)
        return translator.tcpTable()->findOutbound(quote.destination(), quote.tcpDestinationPort(),
                                                   quote.source(), quote.tcpSourcePort());
    // Any other quoted protocol finds no flow, and clientError passes the frame.
    return std::nullopt;
}

// The Internet refuses a packet the translator sent: the quote names the public address
// and the external port or identifier as its source.
void RouterICMP::internetError(RouterFrame &frame, QuotedHeaderView &quote)
{
    bool sent = false;
    if (quote.protocol() == Wire::kProtocolUDP)
        sent = quotedUDPToClient(frame, quote);
    else if (quote.protocol() == Wire::kProtocolTCP)
        sent = quotedTCPToClient(frame, quote);
    else if (quote.protocol() == Wire::kProtocolICMP)
        sent = quotedEchoToClient(frame, quote);
    // sent stays false for an unhandled protocol or an unmatched flow.
    if (!sent)
        m_path.pass(frame);
}

bool RouterICMP::quotedUDPToClient(RouterFrame &frame, QuotedHeaderView &quote)
{
    // The quote's source port is the external port, and its destination is the remote end of the
    // flow.
    const std::optional<PortKey> key = m_path.translator().udpTable()->translateInbound(
        qFromBigEndian(quote.udpSourcePort()), quote.destination(), quote.udpDestinationPort(),
        frame.length, kErrorFlags);
    const QByteArray mac = key ? m_path.userMac(key->privateAddress) : QByteArray();
    if (mac.isEmpty())
        return false;
    quote.setUdpSourcePort(key->privatePort);
    quote.setUdpChecksum(0);
    sendToClient(frame, quote, key->privateAddress, mac);
    return true;
}

bool RouterICMP::quotedTCPToClient(RouterFrame &frame, QuotedHeaderView &quote)
{
    const std::optional<PortKey> key = m_path.translator().tcpTable()->findInbound(
        qFromBigEndian(quote.tcpSourcePort()), quote.destination(), quote.tcpDestinationPort());
    const QByteArray mac = key ? m_path.userMac(key->privateAddress) : QByteArray();
    if (mac.isEmpty())
        return false;
    if (quote.hasTcpChecksum()) {
        // The address goes from public to private. The port goes from external to private.
        // privatePort is in network order, so it is swapped for adjust.
        quint16 sum = Checksum::adjustAddress(quote.tcpChecksum(), quote.source(), key->privateAddress);
        sum = Checksum::adjust(sum, qFromBigEndian(quote.tcpSourcePort()), qFromBigEndian(key->privatePort));
        quote.setTcpChecksum(sum);
    }
    quote.setTcpSourcePort(key->privatePort);
    sendToClient(frame, quote, key->privateAddress, mac);
    return true;
}

bool RouterICMP::quotedEchoToClient(RouterFrame &frame, QuotedHeaderView &quote)
{
    // The quote's destination is the host the translated echo request was sent to.
    const std::optional<QueryKey> key = m_path.translator().icmpTable()->translateInbound(
        qFromBigEndian(quote.icmpIdentifier()), quote.destination(), frame.length);
    const QByteArray mac = key ? m_path.userMac(key->privateAddress) : QByteArray();
    if (mac.isEmpty())
        return false;
    // The quoted echo checksum cannot be recomputed without the whole message, so it is set to 0.
    quote.setIcmpChecksum(0);
    quote.setIcmpIdentifier(key->identifier);
    sendToClient(frame, quote, key->privateAddress, mac);
    return true;
}

void RouterICMP::sendToClient(RouterFrame &frame, QuotedHeaderView &quote, quint32 client,
                              const QByteArray &mac)
{
    // The order matters: rewrite the quote source, fill its header checksum, then rewrite the
    // outer destination, then fill the ICMP checksum. toClient fills the IP header checksum last.
    quote.setSource(client);
    Checksum::fillQuotedHeader(quote);
    frame.ip.setDestination(client);
    Checksum::fillICMP(frame.ip);
    m_path.toClient(frame, client, mac);
}
