// SPDX-License-Identifier: GPL-3.0-or-later
// Utf16Text: UTF-16 to UTF-8 (RFC 2781, RFC 3629) and the group's text checks.
#include "wyndlink/utf16text.h"

#include "wyndlink/p2pprotocol.h"

namespace {

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The number of bytes depends on the code point's range. For U+00E9, 0xC0|(0xE9>>6) gives 0xC3 and
// 0x80|(0xE9&0x3F) gives 0xA9.
void appendUtf8(char32_t point, std::string *out)
{
    if (point < 0x80) {
        out->push_back(char(point));
    } else if (point < 0x800) {
        out->push_back(char(0xC0 | (point >> 6)));
        out->push_back(char(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(char(0xE0 | (point >> 12)));
        out->push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(char(0x80 | (point & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (point >> 18)));
        out->push_back(char(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(char(0x80 | (point & 0x3F)));
    }
}

} // namespace

namespace Utf16Text {

std::optional<std::string> toUtf8(const WyndlinkChar *text)
{
    std::string out;
    if (!text)
        return out;
    for (const WyndlinkChar *unit = text; *unit; ++unit) {
        char32_t point = *unit;
        if (isLowSurrogate(point))
            return std::nullopt;
        if (isHighSurrogate(point)) {
            // Reading unit[1] stays inside the text because the current unit is not zero, so the
            // terminator is at worst the next unit.
            const char32_t low = unit[1];
            if (!isLowSurrogate(low))
                return std::nullopt; // also the terminating zero: the pair is cut off
            // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            ++unit;
        }
        appendUtf8(point, &out);
    }
    return out;
}

// Each byte becomes one code unit, so this is meant for ASCII only.
std::u16string fromAscii(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

// Bytes are counted, not characters: sixteen two-byte "é" make 32 bytes and pass, while seventeen
// do not.
bool isValidSsid(const std::string &bytes)
{
    return !bytes.empty() && bytes.size() <= std::size_t(P2pProtocol::kMaxSsidLength);
}

// Only bytes below 0x20 and 0x7F are refused, so UTF-8 bytes of 0x80 and above pass.
bool isValidPassphrase(const std::string &bytes)
{
    if (bytes.size() < std::size_t(P2pProtocol::kMinPassphraseLength)
        || bytes.size() > std::size_t(P2pProtocol::kMaxPassphraseLength))
        return false;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace Utf16Text
