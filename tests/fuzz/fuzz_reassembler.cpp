// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the Reassembler a sequence of IPv4 packets as the engine offers them (fragments or
// not). A record whose selector has bit 0 set first lets (selector >> 1) seconds pass and
// runs the purge.
//
// Checks against a model of the reassembly rules (payloads kept by offset per datagram, a
// repeated offset replacing its payload, at most 18000 bytes held per datagram, completion
// once the last fragment is known and the payloads tile the datagram, 15 seconds of life):
//   - every offer has the model's outcome, and as many datagrams are held as in the model;
//   - a complete packet is the completing fragment's header (total length, flags and header
//     checksum rewritten, the checksum right) followed by exactly the payloads held, in
//     order.
#include "app/uptime.h"
#include "engine/reassembler.h"
#include "fuzzing.h"
#include "packetchecks.h"

#include <map>
#include <tuple>

using namespace packetchecks;

namespace {

constexpr int kMaxPackets = 48;
constexpr int kMaxPayload = 18000;
constexpr int kLifetime = 15;

struct Datagram {
    std::map<int, QByteArray> payloads; // offset in 8-byte units
    int expected = -1;                  // known once the last fragment came
    quint32 expiry = 0;
};
using Key = std::tuple<QByteArray, int, int>; // addresses, identification, protocol

struct Model {
    std::map<Key, Datagram> datagrams;

    // The outcome the rules give, and the payload of a completed datagram.
    Reassembler::Outcome offer(const QByteArray &packet, quint32 now, QByteArray *joined)
    {
        const int header = headerLength(packet);
        const int payload = totalLength(packet) - header;
        const int offset = flagsAndOffset(packet) & 0x1FFF;
        if (offset * 8 + payload > 0xFFFF)
            return Reassembler::Outcome::Dropped;
        const Key key{packet.mid(12, 8), be16(packet, 4), protocol(packet)};
        Datagram &datagram = datagrams[key];
        int held = 0;
        for (const auto &[at, bytes] : datagram.payloads)
            held += at == offset ? 0 : bytes.size();
        if (held + payload > kMaxPayload) {
            datagrams.erase(key);
            return Reassembler::Outcome::Dropped;
        }
        datagram.payloads[offset] = packet.mid(header, payload);
        if (!(flagsAndOffset(packet) & 0x2000))
            datagram.expected = offset * 8 + payload;
        datagram.expiry = now + kLifetime;
        if (datagram.expected < 0 || held + payload < datagram.expected)
            return Reassembler::Outcome::Held;
        for (const auto &[at, bytes] : datagram.payloads) {
            if (at * 8 != joined->size())
                break;
            *joined += bytes;
        }
        const bool tiled = joined->size() == datagram.expected && held + payload == datagram.expected;
        datagrams.erase(key);
        return tiled ? Reassembler::Outcome::Complete : Reassembler::Outcome::Dropped;
    }

    void purge(quint32 now)
    {
        for (auto it = datagrams.begin(); it != datagrams.end();)
            it = qint64(it->second.expiry) - now <= 0 ? datagrams.erase(it) : std::next(it);
    }
};

void checkComplete(const QByteArray &fragment, const IPv4View &result, const QByteArray &payload)
{
    FUZZ_CHECK(result.valid());
    const QByteArray packet(reinterpret_cast<const char *>(result.packet().data()), int(result.packet().size()));
    const int header = headerLength(fragment);
    FUZZ_CHECK(headerLength(packet) == header && totalLength(packet) == header + payload.size());
    FUZZ_CHECK(flagsAndOffset(packet) == 0 && headerChecksumHolds(packet));
    for (int at = 0; at < header; ++at) {
        if (!inRange(at, 2, 2) && !inRange(at, 6, 2) && !inRange(at, 10, 2))
            FUZZ_CHECK(packet.at(at) == fragment.at(at));
    }
    FUZZ_CHECK(packet.mid(header) == payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    UpTime clock;
    Reassembler reassembler(&clock);
    Model model;
    for (fuzzing::Record &record : fuzzing::records(data, size, kMaxPackets)) {
        if (record.selector & 1) {
            for (int i = 0; i < record.selector >> 1; ++i)
                QMetaObject::invokeMethod(&clock, "timeout");
            reassembler.purge();
            model.purge(clock.seconds());
        }
        QByteArray &bytes = record.bytes;
        const IPv4View view(ByteView::of(bytes));
        const Reassembler::Result result = reassembler.offer(view);
        QByteArray joined;
        const Reassembler::Outcome expected = view.valid() ? model.offer(bytes, clock.seconds(), &joined)
                                                           : Reassembler::Outcome::Dropped;
        FUZZ_CHECK(result.outcome == expected);
        if (expected == Reassembler::Outcome::Complete)
            checkComplete(bytes, result.packet, joined);
        FUZZ_CHECK(reassembler.pendingCount() == int(model.datagrams.size()));
    }
    return 0;
}
