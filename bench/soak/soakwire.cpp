// SPDX-License-Identifier: GPL-3.0-or-later
// The soak's own traffic: the check pattern, the flow headers and their bounds-checked codec.
#include "bench/soak/soakwire.h"

namespace SoakWire {

namespace {

// Reads big-endian integers from a buffer of known length; a read past the end fails the
// whole reader, and every later read gives 0.
class Reader
{
public:
    // Only points at the caller's bytes, which must outlive the reader.
    Reader(const std::uint8_t *data, std::size_t length)
        : m_data(data)
        , m_length(length)
    {
    }

    std::uint64_t take(std::size_t bytes)
    {
        // Written as a subtraction so it cannot overflow; m_at never passes m_length, so it cannot
        // wrap either. With length 6, take(4) succeeds, then take(4) fails (2 < 4) and even
        // take(1) gives 0 afterwards.
        if (!m_ok || m_length - m_at < bytes) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value = value << 8 | m_data[m_at + i];
        m_at += bytes;
        return value;
    }
    bool ok() const { return m_ok; }

private:
    const std::uint8_t *m_data;
    std::size_t m_length;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// Appends to the caller's vector; the vector is not cleared first.
class Writer
{
public:
    explicit Writer(std::vector<std::uint8_t> &out)
        : m_out(out)
    {
    }
    void put(std::uint64_t value, std::size_t bytes)
    {
        // Most significant byte first: put(0x1234, 2) appends 0x12 then 0x34, and bits above 8 *
        // bytes are dropped.
        for (std::size_t i = bytes; i > 0; --i)
            m_out.push_back(std::uint8_t(value >> (8 * (i - 1))));
    }

private:
    std::vector<std::uint8_t> &m_out;
};

} // namespace

// A fixed mixing function of its input, so both ends derive the same pattern words from the same
// seed.
std::uint64_t splitmix64(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

void fillPattern(std::uint64_t seed, std::uint64_t offset, std::uint8_t *out, std::size_t length)
{
    // Walks the stream in 8-byte words, low-order byte first as in patternByte. With offset 13 and
    // length 5, bytes 5 to 7 of splitmix64(seed + 1) fill out[0..2], then bytes 0 and 1 of
    // splitmix64(seed + 2) fill out[3..4].
    std::size_t i = 0;
    while (i < length) {
        const std::uint64_t word = splitmix64(seed + (offset + i) / 8);
        for (std::size_t b = (offset + i) % 8; b < 8 && i < length; ++b, ++i)
            out[i] = std::uint8_t(word >> (8 * b));
    }
}

std::size_t countWrong(std::uint64_t seed, std::uint64_t offset, const std::uint8_t *data, std::size_t length)
{
    // The same walk as fillPattern, counting mismatches instead of writing, so the result lies
    // between 0 and length.
    std::size_t wrong = 0;
    std::size_t i = 0;
    while (i < length) {
        const std::uint64_t word = splitmix64(seed + (offset + i) / 8);
        for (std::size_t b = (offset + i) % 8; b < 8 && i < length; ++b, ++i)
            wrong += data[i] != std::uint8_t(word >> (8 * b));
    }
    return wrong;
}

std::vector<std::uint8_t> encode(const TcpHello &hello)
{
    std::vector<std::uint8_t> out;
    Writer w(out);
    // 4 + 4 + 8 + 2 + 2 + 4 bytes make the 24 of kTcpHelloSize.
    w.put(kTcpMagic, 4);
    w.put(hello.flowId, 4);
    w.put(hello.seed, 8);
    w.put(hello.rounds, 2);
    w.put(hello.upChunk, 2);
    w.put(hello.downChunk, 4);
    return out;
}

std::vector<std::uint8_t> encode(const TcpVerdict &verdict)
{
    std::vector<std::uint8_t> out;
    Writer w(out);
    w.put(verdict.received, 4);
    w.put(verdict.wrong, 4);
    return out;
}

void encode(const UdpHeader &header, std::uint8_t *out)
{
    // Built in a temporary vector, then copied; out must have room for kUdpHeaderSize bytes.
    std::vector<std::uint8_t> bytes;
    Writer w(bytes);
    w.put(kUdpMagic, 4);
    w.put(header.flowId, 4);
    w.put(header.seed, 8);
    w.put(header.seq, 4);
    w.put(header.wrong, 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = bytes[i];
}

std::optional<TcpHello> decodeHello(const std::uint8_t *data, std::size_t length)
{
    Reader r(data, length);
    // Under four bytes take() gives 0, which does not match the magic, so a short buffer is
    // rejected here.
    if (r.take(4) != kTcpMagic)
        return std::nullopt;
    TcpHello hello;
    hello.flowId = std::uint32_t(r.take(4));
    hello.seed = r.take(8);
    hello.rounds = std::uint16_t(r.take(2));
    hello.upChunk = std::uint16_t(r.take(2));
    hello.downChunk = std::uint32_t(r.take(4));
    // The fields are read even past the end; ok() discards such a partial result, and bytes beyond
    // the 24 are ignored.
    return r.ok() ? std::optional<TcpHello>(hello) : std::nullopt;
}

std::optional<TcpVerdict> decodeVerdict(const std::uint8_t *data, std::size_t length)
{
    // A verdict has no magic, so any eight or more bytes decode.
    Reader r(data, length);
    TcpVerdict verdict;
    verdict.received = std::uint32_t(r.take(4));
    verdict.wrong = std::uint32_t(r.take(4));
    return r.ok() ? std::optional<TcpVerdict>(verdict) : std::nullopt;
}

std::optional<UdpHeader> decodeUdp(const std::uint8_t *data, std::size_t length)
{
    Reader r(data, length);
    // Same shape as decodeHello: magic first, then ok() decides.
    if (r.take(4) != kUdpMagic)
        return std::nullopt;
    UdpHeader header;
    header.flowId = std::uint32_t(r.take(4));
    header.seed = r.take(8);
    header.seq = std::uint32_t(r.take(4));
    header.wrong = std::uint32_t(r.take(4));
    return r.ok() ? std::optional<UdpHeader>(header) : std::nullopt;
}

} // namespace SoakWire
