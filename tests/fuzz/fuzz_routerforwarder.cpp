// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds both router-mode engines a sequence of frames (RouterBench: the real user,
// translation and reassembly tables and the engine's fragmentation, without a driver).
//
// Each record is one frame. Its selector's low two bits say where it comes from (0 and 3 a
// client on the hotspot wire, 1 the Internet wire, 2 the host's own stack on the hotspot
// adapter); with bit 2 set, (selector >> 3) + 1 seconds pass first and the purges run. The
// buffer bytes behind the frame are unreadable while the engine decides. Static mappings of
// port 8080 (TCP and UDP) to a client open the inbound and hairpin paths.
// Checks on everything sent:
//   - a frame holds an Ethernet header and at most 1514 bytes; a frame sent as read is the
//     frame read, byte for byte;
//   - a packet is IPv4 with a right header checksum, fits the MTU of the adapter it goes to,
//     fills its frame exactly, and its fragments join into one whole packet;
//   - what the engines decide for clients and the Internet carries right TCP, UDP and ICMP
//     checksums (a rewritten quote too); the host's own packets leave unchanged;
//   - nothing reaches the Internet wire from an address other than the public one; from the
//     Internet side the hotspot wire gets only packets for users, sent to their MACs;
//   - the translation tables stay consistent.
#include "fuzzing.h"
#include "packetchecks.h"
#include "router/routerbench.h"

using namespace packetchecks;

namespace {

constexpr int kMaxFrames = 16;

const Wire::MacAddress kHotspotMac = macAddress(0x01, 0x01);
const Wire::MacAddress kPublicMac = macAddress(0x02, 0x02);
const Wire::MacAddress kGatewayMac = macAddress(0x02, 0xfe);

Wire::MacAddress macAt(const QByteArray &frame, int at)
{
    Wire::MacAddress mac{};
    std::copy(frame.cbegin() + at, frame.cbegin() + at + 6, mac.begin());
    return mac;
}

quint32 addressAt(const QByteArray &packet, int at)
{
    quint32 raw = 0;
    std::memcpy(&raw, packet.constData() + at, sizeof raw);
    return raw;
}

RouterBench::Side sideOf(quint8 selector)
{
    switch (selector & 3) {
    case 1: return RouterBench::Public;
    case 2: return RouterBench::Host;
    default: return RouterBench::Private;
    }
}

void letTimePass(RouterBench &bench, int seconds)
{
    for (int i = 0; i < seconds; ++i)
        QMetaObject::invokeMethod(&bench.clock(), "timeout");
    for (const char *purge : {"tcpTimeout", "udpTimeout", "icmpTimeout"})
        QMetaObject::invokeMethod(&bench.translator(), purge);
    bench.reassembler(RouterBench::Private).purge();
    bench.reassembler(RouterBench::Public).purge();
}

// The packets of one send that carried a packet, each checked alone; the whole they make.
QByteArray checkedPacket(const SentFrames &sent, AdapterHandle target)
{
    const std::size_t mtu = target == RouterBench::kPublicHandle ? RouterBench::kPublicMtu
                                                                 : RouterBench::kPrivateMtu;
    QVector<QByteArray> packets;
    for (const QByteArray &frame : sent.frames) {
        const std::optional<QByteArray> packet = ipv4Packet(frame);
        FUZZ_CHECK(packet);
        FUZZ_CHECK(frame.size() == kEthernetHeader + packet->size());
        FUZZ_CHECK(std::size_t(packet->size()) <= mtu);
        FUZZ_CHECK(headerChecksumHolds(*packet));
        packets.append(*packet);
    }
    if (packets.size() == 1) {
        FUZZ_CHECK(!isFragment(packets.first()));
        return packets.first();
    }
    const std::optional<QByteArray> whole = joinFragments(packets);
    FUZZ_CHECK(whole);
    return *whole;
}

void checkSend(RouterBench &bench, const SentFrames &sent, RouterBench::Side side, const QByteArray &input)
{
    FUZZ_CHECK(!sent.frames.isEmpty());
    for (const QByteArray &frame : sent.frames)
        FUZZ_CHECK(frame.size() >= kEthernetHeader && std::size_t(frame.size()) <= kMaxFrameSize);
    if (!sent.packetGiven) {
        FUZZ_CHECK(sent.route == SendRoute::Same && sent.frames.size() == 1 && sent.frames.first() == input);
        return;
    }
    const AdapterHandle own = side == RouterBench::Public ? RouterBench::kPublicHandle : RouterBench::kPrivateHandle;
    const AdapterHandle target = sent.override != 0 ? sent.override : own;
    const QByteArray whole = checkedPacket(sent, target);
    const QByteArray &first = sent.frames.first();
    const std::optional<QByteArray> read = ipv4Packet(input);
    const bool readWhole = read && !isFragment(*read);

    if (side == RouterBench::Host) {
        if (readWhole)
            FUZZ_CHECK(sent.frames.size() == 1 && first == input.left(first.size()) && whole == *read);
        return;
    }
    FUZZ_CHECK(transportChecksumHolds(whole));
    const std::optional<QByteArray> quote = quotedHeader(whole);
    if (quote && readWhole && quotedHeader(*read) != quote)
        FUZZ_CHECK(sum(*quote, 0, quote->size()) == 0xFFFF);

    if (sent.direction != PacketFromStack)
        return; // up to the host's stack
    if (target == RouterBench::kPublicHandle) {
        FUZZ_CHECK(addressAt(whole, 12) == rawAddress("198.51.100.2"));
        FUZZ_CHECK(macAt(first, 6) == kPublicMac);
        if (side == RouterBench::Private)
            FUZZ_CHECK(macAt(first, 0) == kGatewayMac);
    } else if (side == RouterBench::Public) {
        const quint32 client = addressAt(whole, 16);
        FUZZ_CHECK(bench.translator().isInSubnet(client));
        const QByteArray mac = bench.users().macOf(client);
        FUZZ_CHECK(mac.size() == 6 && macAt(first, 0) == macAt(mac, 0));
        FUZZ_CHECK(macAt(first, 6) == kHotspotMac);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    RouterBench bench;
    // Port 8080 of the public address leads to 192.168.51.11:80, as a device's UPnP mapping
    // would; clients reach it by hairpinning, the Internet through the static mappings.
    bench.translator().tcpTable()->addStaticMapping(0xC0A8330B, 80, 0, 8080);
    bench.translator().udpTable()->addStaticMapping(0xC0A8330B, 80, 0, 8080);
    for (const fuzzing::Record &record : fuzzing::records(data, size, kMaxFrames)) {
        if (record.selector & 4)
            letTimePass(bench, (record.selector >> 3) + 1);
        const RouterBench::Side side = sideOf(record.selector);
        const QVector<SentFrames> sends = bench.run(side, record.bytes, true);
        if (std::size_t(record.bytes.size()) > kMaxFrameSize)
            FUZZ_CHECK(sends.isEmpty());
        for (const SentFrames &sent : sends)
            checkSend(bench, sent, side, record.bytes);
        FUZZ_CHECK(bench.translator().tcpTable()->isConsistent());
        FUZZ_CHECK(bench.translator().udpTable()->isConsistent());
        FUZZ_CHECK(bench.translator().icmpTable()->isConsistent());
    }
    return 0;
}
