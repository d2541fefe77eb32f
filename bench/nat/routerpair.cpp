// SPDX-License-Identifier: GPL-3.0-or-later
// RouterPair: the two router-mode forwarders of an engine pair with real tables, no driver.
#include "bench/nat/routerpair.h"

#include "engine/adapterbinding.h"
#include "engine/checksum.h"
#include "engine/forwarder.h"
#include "engine/fragmenter.h"
#include "engine/frameview.h"
#include "engine/ipv4view.h"
#include "engine/routerforwarder.h"
#include "engine/tcpview.h"

#include <QHostAddress>
#include <QtEndian>

#include <array>
#include <cstring>

namespace {

constexpr AdapterHandle kPrivateHandle = 0x11;
constexpr AdapterHandle kPublicHandle = 0x22;
constexpr quint32 kGatewayAddress = 0xC0A83301; // 192.168.51.1
constexpr Wire::MacAddress kHotspotMac{0x02, 0, 0, 0, 0x01, 0x01};
constexpr Wire::MacAddress kPublicMac{0x02, 0, 0, 0, 0x02, 0x02};
constexpr Wire::MacAddress kUpstreamMac{0x02, 0, 0, 0, 0x02, 0xfe};
constexpr std::size_t kEthernet = 14;
constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kTcpHeader = 20;

Wire::MacAddress clientMac(quint32 address)
{
    return {0x02, 0x00, quint8(address >> 24), quint8(address >> 16), quint8(address >> 8), quint8(address)};
}

void putBe16(quint8 *at, quint16 value) { qToBigEndian(value, at); }
void putBe32(quint8 *at, quint32 value) { qToBigEndian(value, at); }

// Router mode, both sides wired; no bridge copy and no ARP proxy in router mode.
ForwarderContext context(int direction, const AdapterBinding &own, const AdapterBinding &other,
                         FrameSender *sender, Reassembler *reassembler, ARPTable *users,
                         NATService *translator, UpTime *clock)
{
    return ForwarderContext{0, direction, 1, 1, own, other, sender, nullptr, reassembler, users, nullptr, translator, clock};
}

} // namespace

RouterPair::RouterPair()
    : m_users(&m_clock), m_translator(&m_clock), m_privateReassembly(&m_clock),
      m_publicReassembly(&m_clock), m_buffer(std::make_unique<PacketBuffer>())
{
    m_translator.setSubnet(QHostAddress(QStringLiteral("192.168.51.0")), QHostAddress(QStringLiteral("255.255.255.0")));
    m_translator.setPrivateGateway(QHostAddress(kGatewayAddress));
    m_translator.setDnsServer(QHostAddress(QStringLiteral("203.0.113.53")));
    m_translator.setHostAddresses({qToBigEndian(kGatewayAddress), qToBigEndian(kPublicAddress)});
    m_users.setGatewayMac(QByteArray(reinterpret_cast<const char *>(kUpstreamMac.data()), int(kUpstreamMac.size())));

    const AdapterBinding hotspot{kPrivateHandle, qToBigEndian(kGatewayAddress), kHotspotMac, 1500};
    const AdapterBinding internet{kPublicHandle, qToBigEndian(kPublicAddress), kPublicMac, 1500};
    m_private = RouterForwarder::create(context(1, hotspot, internet, &m_sender, &m_privateReassembly,
                                                &m_users, &m_translator, &m_clock));
    m_public = RouterForwarder::create(context(0, internet, hotspot, &m_sender, &m_publicReassembly,
                                               &m_users, &m_translator, &m_clock));
}

RouterPair::~RouterPair() = default;

void RouterPair::handle(Side side, const quint8 *frame, quint32 length)
{
    std::memcpy(m_buffer->frame, frame, std::min<std::size_t>(length, kMaxFrameSize));
    m_buffer->length = length;
    m_buffer->direction = PacketFromWire;
    PacketRequest request{side == Public ? kPublicHandle : kPrivateHandle, m_buffer.get()};
    (side == Public ? m_public : m_private)->handle(request);
}

std::optional<RouterPair::Sent> RouterPair::takeSent()
{
    return m_sender.take();
}

QByteArray RouterPair::tcpFrame(Side from, quint32 source, quint16 sourcePort, quint32 destination,
                                quint16 destinationPort, quint8 flags)
{
    std::array<quint8, kEthernet + kIPv4Header + kTcpHeader> frame{};
    quint8 *bytes = frame.data();
    const Wire::MacAddress to = from == Private ? kHotspotMac : kPublicMac;
    const Wire::MacAddress sender = from == Private ? clientMac(source) : kUpstreamMac;
    std::memcpy(bytes, to.data(), 6);
    std::memcpy(bytes + 6, sender.data(), 6);
    putBe16(bytes + 12, 0x0800);
    quint8 *ip = bytes + kEthernet;
    ip[0] = 0x45;
    putBe16(ip + 2, quint16(kIPv4Header + kTcpHeader));
    putBe16(ip + 6, 0x4000); // don't fragment
    ip[8] = 64;
    ip[9] = 6;
    putBe32(ip + 12, source);
    putBe32(ip + 16, destination);
    quint8 *tcp = ip + kIPv4Header;
    putBe16(tcp, sourcePort);
    putBe16(tcp + 2, destinationPort);
    putBe32(tcp + 4, 1000);
    putBe32(tcp + 8, flags & 0x10 ? 2000 : 0);
    tcp[12] = quint8((kTcpHeader / 4) << 4);
    tcp[13] = flags;
    putBe16(tcp + 14, 64240);
    IPv4View view(ByteView(ip, kIPv4Header + kTcpHeader));
    Checksum::fillTCP(view);
    Checksum::fillIPv4Header(view);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

// As the engine's send routine: the route goes into the direction word, and a packet is
// placed behind the Ethernet header (cut to the MTU, which the bench's packets never exceed).
// Only the last frame is kept.
void RouterPair::LastSend::send(PacketRequest &request, SendRoute route, AdapterHandle, const IPv4View *packet)
{
    if (route != SendRoute::Same)
        request.buffer->direction = quint32(route);
    if (packet) {
        Fragmenter pieces(*packet, 1500);
        while (pieces.next(*request.buffer)) {
        }
    }
    m_sent = Sent{route, 0, 0, 0, 0};
    const IPv4View ip = FrameView(*request.buffer).ipv4();
    const TCPView tcp(ip);
    if (tcp.valid())
        *m_sent = Sent{route, qFromBigEndian(ip.source()), qFromBigEndian(ip.destination()),
                       qFromBigEndian(tcp.sourcePort()), qFromBigEndian(tcp.destinationPort())};
}

std::optional<RouterPair::Sent> RouterPair::LastSend::take()
{
    std::optional<Sent> sent;
    sent.swap(m_sent);
    return sent;
}
