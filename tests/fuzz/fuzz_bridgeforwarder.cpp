// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds both bridge-mode engines a sequence of frames (BridgeBench: the real user and proxy
// tables, each engine with its two buffers, without a driver).
//
// The first byte chooses the pair: bit 0 a wireless hotspot adapter, bit 1 a wireless
// Internet-side adapter, bit 2 the upstream gateway's MAC not yet known. Then each record is
// one frame; its selector's bit 0 picks the Internet-side engine, bit 1 makes it a frame the
// host's stack sent. The buffer bytes behind the frame are unreadable in both buffers while
// the engine decides.
// Checks on everything sent:
//   - every frame keeps the length read; the frame as read goes on unchanged;
//   - the copy differs from it only in its MACs, the MACs inside an Ethernet/IPv4 ARP body,
//     and the DHCP broadcast flag of a client message, in which case both checksums are
//     right again;
//   - Ethernet/IPv4 ARP and IPv4 frames leave through a wireless adapter under its MAC;
//   - the private engine sends nothing of the host's IPv4 frames or unicast Ethernet/IPv4 ARP.
#include "bridge/bridgebench.h"
#include "fuzzing.h"
#include "packetchecks.h"

using namespace packetchecks;

namespace {

constexpr int kMaxFrames = 16;
constexpr int kWireless = 2; // NetworkInterface::Wireless
constexpr int kWired = 1;

struct Pair {
    int hotspotKind = kWired;
    int internetKind = kWired;
};

bool isArpForIPv4(const QByteArray &frame)
{
    return frame.size() >= kEthernetHeader + 28 && be16(frame, 12) == 0x0806
        && u8(frame, kEthernetHeader + 4) == 6 && u8(frame, kEthernetHeader + 5) == 4;
}

// The copy's IPv4 packet changed: only by the DHCP broadcast flag, with both sums right.
void checkDhcpFlag(const QByteArray &read, const QByteArray &copy)
{
    const std::optional<QByteArray> before = ipv4Packet(read);
    const std::optional<QByteArray> after = ipv4Packet(copy);
    FUZZ_CHECK(before && after && protocol(*after) == 17 && !isFragment(*after));
    const int udp = kEthernetHeader + headerLength(*after);
    const int flags = udp + 8 + 10;
    for (int at = kEthernetHeader; at < read.size(); ++at) {
        if (read.at(at) != copy.at(at))
            FUZZ_CHECK(inRange(at, kEthernetHeader + 10, 2) || inRange(at, udp + 6, 2) || inRange(at, flags, 2));
    }
    FUZZ_CHECK(be16(read, flags) == 0 && be16(copy, flags) == 0x8000);
    FUZZ_CHECK(headerChecksumHolds(*after) && transportChecksumHolds(*after));
}

void checkCopy(const QByteArray &read, const QByteArray &copy)
{
    const bool arp = isArpForIPv4(read);
    bool packetChanged = false;
    for (int at = kEthernetHeader; at < read.size(); ++at) {
        if (read.at(at) == copy.at(at))
            continue;
        if (arp && (inRange(at, kEthernetHeader + 8, 6) || inRange(at, kEthernetHeader + 18, 6)))
            continue;
        packetChanged = true;
    }
    if (packetChanged)
        checkDhcpFlag(read, copy);
}

void checkSends(const QVector<SentFrame> &sends, const Pair &pair, bool internetEngine, bool fromHost,
                const QByteArray &read)
{
    const QString own = internetEngine ? QStringLiteral("internet") : QStringLiteral("hotspot");
    const bool otherWireless = (internetEngine ? pair.hotspotKind : pair.internetKind) == kWireless;
    const Wire::MacAddress otherMac = internetEngine ? macAddress("02:00:00:00:01:01")
                                                     : macAddress("02:00:00:00:02:02");
    const QByteArray otherMacBytes(reinterpret_cast<const char *>(otherMac.data()), 6);
    if (std::size_t(read.size()) < Wire::kEthernetHeaderSize || std::size_t(read.size()) > kMaxFrameSize) {
        FUZZ_CHECK(sends.isEmpty());
        return;
    }
    const bool ipv4 = be16(read, 12) == 0x0800;
    if (!internetEngine && fromHost && (ipv4 || (isArpForIPv4(read) && !(u8(read, 0) & 1))))
        FUZZ_CHECK(sends.isEmpty());
    for (const SentFrame &sent : sends) {
        FUZZ_CHECK(sent.frame.size() == read.size());
        if (sent.where.startsWith(own)) {
            FUZZ_CHECK(sent.frame == read);
            continue;
        }
        checkCopy(read, sent.frame);
        const bool leaves = sent.where.endsWith(QLatin1String("-wire"));
        if (leaves && otherWireless && (ipv4 || isArpForIPv4(read)) && sent.frame.left(6) != otherMacBytes)
            FUZZ_CHECK(sent.frame.mid(6, 6) == otherMacBytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    if (size < 1)
        return 0;
    Pair pair;
    pair.hotspotKind = data[0] & 1 ? kWireless : kWired;
    pair.internetKind = data[0] & 2 ? kWireless : kWired;
    BridgeBench bench(pair.hotspotKind, pair.internetKind, !(data[0] & 4));
    for (const fuzzing::Record &record : fuzzing::records(data + 1, size - 1, kMaxFrames)) {
        const bool internetEngine = record.selector & 1;
        const bool fromHost = record.selector & 2;
        const QVector<SentFrame> sends =
            bench.run(internetEngine ? BridgeBench::Internet : BridgeBench::Hotspot, fromHost, record.bytes, true);
        checkSends(sends, pair, internetEngine, fromHost, record.bytes);
    }
    return 0;
}
