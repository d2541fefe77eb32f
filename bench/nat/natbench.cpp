// SPDX-License-Identifier: GPL-3.0-or-later
// Measures a TCP port table's memory and translation time at 1,000 and 65,536 live mappings.
//
// For each size it fills a fresh table with that many established client flows (random
// clients, client ports and remote endpoints, the way a busy hotspot looks), then times
// outbound and inbound look-ups of those flows in a shuffled order, so that neighbouring
// look-ups touch unrelated parts of the table (the worst case: every look-up may miss the
// processor's caches). The hot figures time the same look-ups over a working set of only 64
// of those flows while the table still holds all of them, the way a hotspot with a few busy
// downloads looks. Prints one line per size:
//   nat mappings=N memory_kib=K outbound_ns=O inbound_ns=I hot_outbound_ns=HO
//       hot_inbound_ns=HI heap_kib=H
// memory_kib is the growth of the resident set while the table was filled, heap_kib the
// growth of the allocator's bytes in use, mapped blocks included (the finer figure of the two).
//
// Then the time per packet of the whole translation, as the engines spend it: a router-mode
// forwarder pair (RouterPair) learns the clients and builds its table from their own
// handshakes (SYN out, SYN-ACK in, ACK out), and is then handed 54-byte ACKs of every flow
// in a shuffled order, client to Internet and back, each checked, looked up, rewritten with
// its checksums and sent. Bare ACKs are the packets where the look-up weighs most. One line
// per size:
//   packet mappings=N outbound_ns=O inbound_ns=I
// Look-ups or packets that missed their mapping are reported on the error output.
#include "app/uptime.h"
#include "bench/nat/routerpair.h"
#include "engine/porttable.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <optional>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

struct Flow {
    quint32 clientAddress;
    quint16 clientPort;
    quint32 remoteAddress;
    quint16 remotePort;
    quint16 externalPort;
};

long residentKib()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes in use in the allocator's arenas plus the blocks it maps on its own (large arrays).
long heapKib()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

std::vector<Flow> randomFlows(int count, std::mt19937 &random)
{
    std::uniform_int_distribution<int> clientHost(2, 251);
    std::uniform_int_distribution<int> clientPort(32768, 60999);
    std::uniform_int_distribution<int> remoteHost(1, 0xFFFE);
    const quint16 remotePorts[] = {443, 80, 53, 8443, 5222, 993};
    std::uniform_int_distribution<int> remotePort(0, 5);
    std::vector<Flow> flows(static_cast<std::size_t>(count));
    for (Flow &f : flows) {
        f.clientAddress = qToBigEndian(quint32(0xC0A83300) | quint32(clientHost(random)));
        f.clientPort = qToBigEndian(quint16(clientPort(random)));
        // 198.18.0.0/15 (RFC 2544): never one of the hotspot's own addresses.
        f.remoteAddress = qToBigEndian(quint32(0xC6120000) | quint32(remoteHost(random)));
        f.remotePort = qToBigEndian(remotePorts[remotePort(random)]);
        f.externalPort = 0;
    }
    return flows;
}

// The best of five passes of about a million visits each: the items are visited in a
// shuffled but fixed order, so the table is probed at random while the benchmark's own
// reads stream; the best pass is the one least disturbed by other work on the machine.
// visit(i) returns 1 when item i found its mapping.
template <typename Visit>
double nanosecondsPerVisit(std::size_t items, Visit visit)
{
    const int rounds = std::max<int>(1, (1 << 20) / int(items));
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        long hits = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < items; ++i)
                hits += visit(i);
        const auto end = std::chrono::steady_clock::now();
        const long visits = long(rounds) * long(items);
        if (hits != visits)
            std::fprintf(stderr, "natbench: %ld of %ld visits missed their mapping\n", visits - hits, visits);
        const double ns = std::chrono::duration<double, std::nano>(end - begin).count() / double(visits);
        if (pass == 0 || ns < best)
            best = ns;
    }
    return best;
}

template <typename Lookup>
double nanosecondsPerLookup(const std::vector<Flow> &flows, Lookup lookup)
{
    return nanosecondsPerVisit(flows.size(), [&](std::size_t i) { return lookup(flows[i]); });
}

struct Timings {
    double outbound = 0;
    double inbound = 0;
};

Timings timeLookups(PortTable &table, const std::vector<Flow> &flows)
{
    Timings timings;
    timings.outbound = nanosecondsPerLookup(flows, [&](const Flow &f) {
        return int(bool(table.translateOutbound(f.clientAddress, f.clientPort, f.remoteAddress,
                                                f.remotePort, 1514, 0x10)));
    });
    timings.inbound = nanosecondsPerLookup(flows, [&](const Flow &f) {
        return int(bool(table.translateInbound(f.externalPort, f.remoteAddress, f.remotePort,
                                               1514, 0x10)));
    });
    return timings;
}

void measure(int mappings, std::mt19937 &random)
{
    // Candidates beyond the target, since random flows may repeat a key.
    std::vector<Flow> flows = randomFlows(mappings + mappings / 4 + 16, random);
    UpTime clock;

    const long residentBefore = residentKib();
    const long heapBefore = heapKib();
    auto table = std::make_unique<PortTable>(&clock);
    int live = 0;
    for (std::size_t i = 0; i < flows.size() && live < mappings; ++i) {
        Flow &f = flows[i];
        const int before = table->size();
        const std::optional<quint16> port = table->translateOutbound(
            f.clientAddress, f.clientPort, f.remoteAddress, f.remotePort, 74, 0x02);
        if (!port || table->size() == before)
            continue;
        f.externalPort = *port;
        table->translateInbound(*port, f.remoteAddress, f.remotePort, 74, 0x12);
        table->translateOutbound(f.clientAddress, f.clientPort, f.remoteAddress, f.remotePort, 66, 0x10);
        flows[std::size_t(live++)] = f;
    }
    const long residentGrowth = residentKib() - residentBefore;
    const long heapGrowth = heapKib() - heapBefore;
    flows.resize(std::size_t(live));

    std::shuffle(flows.begin(), flows.end(), random);
    const Timings all = timeLookups(*table, flows);
    // The shuffle already made the first 64 flows a random sample of the table.
    const std::vector<Flow> hotFlows(flows.begin(), flows.begin() + std::min<long>(64, live));
    const Timings hot = timeLookups(*table, hotFlows);
    std::printf("nat mappings=%d memory_kib=%ld outbound_ns=%.1f inbound_ns=%.1f "
                "hot_outbound_ns=%.1f hot_inbound_ns=%.1f heap_kib=%ld\n",
                live, residentGrowth, all.outbound, all.inbound, hot.outbound, hot.inbound,
                heapGrowth);
    std::fflush(stdout);
}

// Frames of one kind, one per flow in visiting order, each in a slot of its own, so that
// the benchmark reads them as one stream.
class FrameStrip
{
public:
    static constexpr std::size_t kSlot = 64;

    void append(const QByteArray &frame)
    {
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + kSlot);
        std::memcpy(m_bytes.data() + at, frame.constData(), std::min<std::size_t>(kSlot, std::size_t(frame.size())));
        m_length = quint32(frame.size());
    }
    const quint8 *frame(std::size_t i) const { return m_bytes.data() + i * kSlot; }
    quint32 length() const { return m_length; }

private:
    std::vector<quint8> m_bytes;
    quint32 m_length = 0;
};

// Lets the pair's own handshake make the flow's mapping; the external port, or nothing.
std::optional<quint16> handshake(RouterPair &pair, const Flow &f)
{
    using Side = RouterPair::Side;
    const quint32 client = qFromBigEndian(f.clientAddress);
    const quint16 clientPort = qFromBigEndian(f.clientPort);
    const quint32 remote = qFromBigEndian(f.remoteAddress);
    const quint16 remotePort = qFromBigEndian(f.remotePort);
    const QByteArray syn = RouterPair::tcpFrame(Side::Private, client, clientPort, remote, remotePort, 0x02);
    pair.handle(Side::Private, reinterpret_cast<const quint8 *>(syn.constData()), quint32(syn.size()));
    const std::optional<RouterPair::Sent> out = pair.takeSent();
    if (!out || out->source != RouterPair::kPublicAddress || out->destination != remote)
        return std::nullopt;
    const quint16 port = out->sourcePort;
    const QByteArray synAck = RouterPair::tcpFrame(Side::Public, remote, remotePort, RouterPair::kPublicAddress, port, 0x12);
    pair.handle(Side::Public, reinterpret_cast<const quint8 *>(synAck.constData()), quint32(synAck.size()));
    pair.takeSent();
    const QByteArray ack = RouterPair::tcpFrame(Side::Private, client, clientPort, remote, remotePort, 0x10);
    pair.handle(Side::Private, reinterpret_cast<const quint8 *>(ack.constData()), quint32(ack.size()));
    pair.takeSent();
    return port;
}

void measurePackets(int mappings, std::mt19937 &random)
{
    using Side = RouterPair::Side;
    std::vector<Flow> flows = randomFlows(mappings + mappings / 4 + 16, random);
    RouterPair pair;
    PortTable &table = *pair.translator().tcpTable();
    int live = 0;
    for (std::size_t i = 0; i < flows.size() && live < mappings; ++i) {
        const int before = table.size();
        const std::optional<quint16> port = handshake(pair, flows[i]);
        if (!port || table.size() == before)
            continue;
        flows[i].externalPort = *port;
        flows[std::size_t(live++)] = flows[i];
    }
    flows.resize(std::size_t(live));
    std::shuffle(flows.begin(), flows.end(), random);

    FrameStrip outbound;
    FrameStrip inbound;
    for (const Flow &f : flows) {
        const quint32 client = qFromBigEndian(f.clientAddress);
        const quint32 remote = qFromBigEndian(f.remoteAddress);
        const quint16 remotePort = qFromBigEndian(f.remotePort);
        outbound.append(RouterPair::tcpFrame(Side::Private, client, qFromBigEndian(f.clientPort), remote, remotePort, 0x10));
        inbound.append(RouterPair::tcpFrame(Side::Public, remote, remotePort, RouterPair::kPublicAddress, f.externalPort, 0x10));
    }
    const double outboundNs = nanosecondsPerVisit(flows.size(), [&](std::size_t i) {
        pair.handle(Side::Private, outbound.frame(i), outbound.length());
        const std::optional<RouterPair::Sent> sent = pair.takeSent();
        return int(sent && sent->route == SendRoute::Wire && sent->sourcePort == flows[i].externalPort);
    });
    const double inboundNs = nanosecondsPerVisit(flows.size(), [&](std::size_t i) {
        pair.handle(Side::Public, inbound.frame(i), inbound.length());
        const std::optional<RouterPair::Sent> sent = pair.takeSent();
        return int(sent && sent->destination == qFromBigEndian(flows[i].clientAddress)
                   && sent->destinationPort == qFromBigEndian(flows[i].clientPort));
    });
    std::printf("packet mappings=%d outbound_ns=%.1f inbound_ns=%.1f\n", live, outboundNs, inboundNs);
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::mt19937 random(20240611);
    measure(1000, random);
    measure(65536, random);
    measurePackets(1000, random);
    measurePackets(65536, random);
    return 0;
}
