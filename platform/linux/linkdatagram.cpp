// SPDX-License-Identifier: GPL-3.0-or-later
// One UDP datagram on one link: IPv4 and UDP headers of our own, sent on a packet socket.
#include "platform/linkdatagram.h"

#include "platform/hostnetwork.h"

#include <QRandomGenerator>

#include <cstring>
#include <vector>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// How this works: a SOCK_DGRAM packet socket adds the Ethernet header for us; the frame
// goes to the broadcast address of the link (the destination address is never resolved).
// The IPv4 header (20 bytes, TTL 64, no options) and the UDP header carry their checksums
// (RFC 1071; the UDP one over the pseudo-header of RFC 768).
namespace platform {

namespace {

constexpr int kIpHeaderSize = 20;
constexpr int kUdpHeaderSize = 8;
constexpr quint8 kTtl = 64;
constexpr quint8 kProtocolUdp = 17;
constexpr quint16 kDynamicPortsStart = 49152;

void put16(uchar *at, quint16 value)
{
    at[0] = uchar(value >> 8);
    at[1] = uchar(value);
}

void put32(uchar *at, quint32 value)
{
    put16(at, quint16(value >> 16));
    put16(at + 2, quint16(value));
}

quint32 sum(const uchar *bytes, int length, quint32 total = 0)
{
    for (int i = 0; i + 1 < length; i += 2)
        total += quint32(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        total += quint32(bytes[length - 1] << 8);
    return total;
}

quint16 fold(quint32 total)
{
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return quint16(~total);
}

std::vector<uchar> packet(quint32 source, quint32 destination, quint16 sourcePort, quint16 port,
                          const QByteArray &payload)
{
    const int udpLength = kUdpHeaderSize + payload.size();
    std::vector<uchar> bytes(size_t(kIpHeaderSize + udpLength), 0);
    uchar *ip = bytes.data();
    ip[0] = 0x45; // version 4, five words
    put16(ip + 2, quint16(bytes.size()));
    put16(ip + 4, quint16(QRandomGenerator::global()->generate()));
    ip[8] = kTtl;
    ip[9] = kProtocolUdp;
    put32(ip + 12, source);
    put32(ip + 16, destination);
    put16(ip + 10, fold(sum(ip, kIpHeaderSize)));
    uchar *udp = ip + kIpHeaderSize;
    put16(udp, sourcePort);
    put16(udp + 2, port);
    put16(udp + 4, quint16(udpLength));
    std::memcpy(udp + kUdpHeaderSize, payload.constData(), size_t(payload.size()));
    quint32 pseudo = sum(ip + 12, 8) + kProtocolUdp + quint32(udpLength);
    quint16 check = fold(sum(udp, udpLength, pseudo));
    put16(udp + 6, check == 0 ? 0xFFFF : check);
    return bytes;
}

} // namespace

bool sendLinkDatagram(int ifindex, quint32 destination, quint16 port, const QByteArray &payload)
{
    if (ifindex <= 0 || payload.size() > 1400)
        return false;
    const std::vector<AddressRecord> addresses = ipv4Addresses(ifindex);
    const quint32 source = addresses.empty() ? 0 : addresses.front().address;
    const quint16 sourcePort = quint16(kDynamicPortsStart + QRandomGenerator::global()->bounded(65536 - kDynamicPortsStart));
    const std::vector<uchar> frame = packet(source, destination, sourcePort, port, payload);
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0)
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = ifindex;
    to.sll_halen = ETH_ALEN;
    std::memset(to.sll_addr, 0xff, ETH_ALEN);
    const ssize_t sent = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ::close(fd);
    return sent == ssize_t(frame.size());
}

} // namespace platform
