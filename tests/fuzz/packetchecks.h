// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of frames a forwarder sent, written apart from the engine's own code.
#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <optional>

// The checksums are summed here with a plain RFC 1071 loop rather than the engine's
// Checksum, so a fault there cannot hide behind itself. A packet is the IPv4 header and
// what follows it (no Ethernet header); lengths are checked before any field is read.
namespace packetchecks {

constexpr int kEthernetHeader = 14;

inline int u8(const QByteArray &bytes, int at)
{
    return quint8(bytes.at(at));
}

inline int be16(const QByteArray &bytes, int at)
{
    return u8(bytes, at) << 8 | u8(bytes, at + 1);
}

// The one's complement sum of the bytes, folded to 16 bits (an odd last byte is the high
// half of a zero-padded word).
inline quint32 sum(const QByteArray &bytes, int from, int length, quint32 start = 0)
{
    quint32 total = start;
    for (int i = 0; i + 1 < length; i += 2)
        total += quint32(be16(bytes, from + i));
    if (length % 2)
        total += quint32(u8(bytes, from + length - 1)) << 8;
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return total;
}

// The IPv4 packet of a frame with EtherType 0x0800, cut to its total length; nothing when
// the frame holds no complete header or is shorter than its total length claims.
inline std::optional<QByteArray> ipv4Packet(const QByteArray &frame)
{
    if (frame.size() < kEthernetHeader + 20 || be16(frame, 12) != 0x0800)
        return std::nullopt;
    const QByteArray packet = frame.mid(kEthernetHeader);
    const int header = (u8(packet, 0) & 0x0F) * 4;
    const int total = be16(packet, 2);
    if (u8(packet, 0) >> 4 != 4 || header < 20 || total < header || total > packet.size())
        return std::nullopt;
    return packet.left(total);
}

// Whether byte `at` lies in [from, from + length).
inline bool inRange(int at, int from, int length)
{
    return at >= from && at < from + length;
}

inline int headerLength(const QByteArray &packet) { return (u8(packet, 0) & 0x0F) * 4; }
inline int totalLength(const QByteArray &packet) { return be16(packet, 2); }
inline int protocol(const QByteArray &packet) { return u8(packet, 9); }
inline int flagsAndOffset(const QByteArray &packet) { return be16(packet, 6); }
inline bool isFragment(const QByteArray &packet)
{
    const int value = flagsAndOffset(packet);
    return value != 0 && value != 0x4000;
}

inline bool headerChecksumHolds(const QByteArray &packet)
{
    return sum(packet, 0, headerLength(packet)) == 0xFFFF;
}

// TCP, UDP (a stored 0 means none) and ICMP over a whole, unfragmented packet; true for any
// other protocol. A transport header that does not fit is wrong.
inline bool transportChecksumHolds(const QByteArray &packet)
{
    const int header = headerLength(packet);
    const int length = totalLength(packet) - header;
    const int proto = protocol(packet);
    if (proto == 1)
        return length >= 8 && sum(packet, header, length) == 0xFFFF;
    if (proto != 6 && proto != 17)
        return true;
    if (length < (proto == 6 ? 20 : 8))
        return false;
    if (proto == 17 && be16(packet, header + 6) == 0)
        return true;
    quint32 pseudo = sum(packet, 12, 8); // source and destination addresses
    pseudo += quint32(proto) + quint32(length);
    return sum(packet, header, length, pseudo) == 0xFFFF;
}

// The IP header an ICMP destination unreachable or time exceeded message quotes, when it
// is there whole.
inline std::optional<QByteArray> quotedHeader(const QByteArray &packet)
{
    const int header = headerLength(packet);
    if (protocol(packet) != 1 || totalLength(packet) < header + 8 + 20)
        return std::nullopt;
    const int type = u8(packet, header);
    if (type != 3 && type != 11)
        return std::nullopt;
    const QByteArray quote = packet.mid(header + 8);
    const int quoted = (u8(quote, 0) & 0x0F) * 4;
    if (u8(quote, 0) >> 4 != 4 || quoted < 20 || quoted > quote.size())
        return std::nullopt;
    return quote.left(quoted);
}

// The fragments one send produced, joined into the packet they were cut from: same
// identification, consecutive offsets, more-fragments on all but the last. Nothing when they
// do not fit together.
inline std::optional<QByteArray> joinFragments(const QVector<QByteArray> &fragments)
{
    QVector<QByteArray> pieces = fragments;
    std::sort(pieces.begin(), pieces.end(), [](const QByteArray &a, const QByteArray &b) {
        return (flagsAndOffset(a) & 0x1FFF) < (flagsAndOffset(b) & 0x1FFF);
    });
    const QByteArray &first = pieces.first();
    QByteArray whole = first.left(headerLength(first));
    for (int i = 0; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces.at(i);
        const bool last = i + 1 == pieces.size();
        const int header = headerLength(piece);
        if (be16(piece, 4) != be16(first, 4) || protocol(piece) != protocol(first)
            || (flagsAndOffset(piece) & 0x1FFF) * 8 != whole.size() - headerLength(first)
            || bool(flagsAndOffset(piece) & 0x2000) == last)
            return std::nullopt;
        whole += piece.mid(header, totalLength(piece) - header);
    }
    if (whole.size() > 0xFFFF)
        return std::nullopt;
    whole[2] = char(whole.size() >> 8);
    whole[3] = char(whole.size());
    whole[6] = 0;
    whole[7] = 0;
    return whole;
}

} // namespace packetchecks
