// SPDX-License-Identifier: GPL-3.0-or-later
// The soak's own traffic: the check pattern, the flow headers and their bounds-checked codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How this works
//
// Every byte a flow carries is known to both ends in advance: byte n of a stream is byte
// n % 8 of splitmix64(seed + n / 8), and each direction has a seed of its own (the down
// stream's is the up stream's with kDownSeedXor). So the receiving end checks every byte
// against what it must be, and a byte that the translation changed, lost inside a segment
// or delivered to the wrong flow counts as corrupt.
//
// A TCP flow opens with a TcpHello (24 bytes), then runs `rounds` rounds: the client sends
// `upChunk` bytes of its stream; once the server has them all it sends `downChunk` bytes of
// its own. After the last round the server sends a TcpVerdict (8 bytes: how many of the up
// bytes it received and how many of them were wrong) and closes; the client closes on the
// end of stream. A UDP flow is a series of exchanges of one datagram each way: a UdpHeader
// (24 bytes) and a payload of the stream at offset seq * kUdpStride; the server answers
// each with the same header (its `corrupt` field the wrong bytes it found) and the same
// length of the down stream at that offset.
//
// All integers travel in network byte order.
namespace SoakWire {

constexpr std::uint32_t kTcpMagic = 0x54574B54; // "TWKT"
constexpr std::uint32_t kUdpMagic = 0x54574B55; // "TWKU"
constexpr std::uint64_t kDownSeedXor = 0x9E3779B97F4A7C15ULL;
constexpr std::size_t kTcpHelloSize = 24;
constexpr std::size_t kTcpVerdictSize = 8;
constexpr std::size_t kUdpHeaderSize = 24;
constexpr std::uint64_t kUdpStride = 65536; // stream offset between two exchanges of a flow
constexpr std::size_t kMaxUdpPayload = 1400;

std::uint64_t splitmix64(std::uint64_t value);

// Byte `offset` of the stream with this seed.
inline std::uint8_t patternByte(std::uint64_t seed, std::uint64_t offset)
{
    return std::uint8_t(splitmix64(seed + offset / 8) >> (8 * (offset % 8)));
}
// Fills `out` with the stream from `offset` on.
void fillPattern(std::uint64_t seed, std::uint64_t offset, std::uint8_t *out, std::size_t length);
// How many of the `length` bytes at `data` differ from the stream at `offset`.
std::size_t countWrong(std::uint64_t seed, std::uint64_t offset, const std::uint8_t *data, std::size_t length);

struct TcpHello {
    std::uint32_t flowId = 0;
    std::uint64_t seed = 0;
    std::uint16_t rounds = 0;
    std::uint16_t upChunk = 0;
    std::uint32_t downChunk = 0;
};

struct TcpVerdict {
    std::uint32_t received = 0;
    std::uint32_t wrong = 0;
};

struct UdpHeader {
    std::uint32_t flowId = 0;
    std::uint64_t seed = 0;
    std::uint32_t seq = 0;
    std::uint32_t wrong = 0; // in an answer: the wrong bytes the server found
};

std::vector<std::uint8_t> encode(const TcpHello &hello);
std::vector<std::uint8_t> encode(const TcpVerdict &verdict);
void encode(const UdpHeader &header, std::uint8_t *out); // writes kUdpHeaderSize bytes

// Nothing when the bytes are too few or the magic is wrong.
std::optional<TcpHello> decodeHello(const std::uint8_t *data, std::size_t length);
std::optional<TcpVerdict> decodeVerdict(const std::uint8_t *data, std::size_t length);
std::optional<UdpHeader> decodeUdp(const std::uint8_t *data, std::size_t length);

} // namespace SoakWire
