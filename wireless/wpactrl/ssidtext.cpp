// SPDX-License-Identifier: GPL-3.0-or-later
// SsidText: escaping and configuration forms of SSIDs.
#include "wireless/wpactrl/ssidtext.h"

namespace {

bool isPrintable(char c)
{
    // char is compared as a signed value here, so every byte of 0x80 or above fails the test and
    // is written as \xNN.
    return c >= 0x20 && c <= 0x7e;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> fromHex(const QByteArray &digits)
{
    if (digits.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes;
    for (int i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits.at(i));
        const int low = hexDigit(digits.at(i + 1));
        if (high < 0 || low < 0)
            return std::nullopt;
        // Both cases of hex digit are accepted: "4A" and "4a" both give the byte 0x4a.
        bytes += char(high * 16 + low);
    }
    return bytes;
}

bool isQuoted(const QByteArray &value)
{
    return value.size() >= 2 && value.startsWith('"') && value.endsWith('"');
}

} // namespace

namespace SsidText {

std::optional<QByteArray> unescape(const QByteArray &text)
{
    QByteArray bytes;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A lone backslash at the end is a broken escape.
        if (++i >= text.size())
            return std::nullopt;
        switch (text.at(i)) {
        case '\\': bytes += '\\'; break;
        case '"': bytes += '"'; break;
        case 'e': bytes += '\033'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'x': {
            // mid() returns fewer than two characters near the end; an odd count fails in
            // fromHex(), and an empty one gives zero bytes, which the size check rejects. Example:
            // "a\x41" gives "aA", and i then skips both digits.
            const std::optional<QByteArray> byte = fromHex(text.mid(i + 1, 2));
            if (!byte || byte->size() != 1)
                return std::nullopt;
            bytes += *byte;
            i += 2;
            break;
        }
        default:
            // An unknown escape such as "\q" makes the whole text invalid, not just that
            // character.
            return std::nullopt;
        }
    }
    return bytes;
}

QByteArray escape(const QByteArray &bytes)
{
    QByteArray text;
    for (const char c : bytes) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        case '\033': text += "\\e"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default:
            if (isPrintable(c))
                text += c;
            else
                text += "\\x" + QByteArray(1, c).toHex();
        }
    }
    return text;
}

std::optional<QByteArray> fromConfigValue(const QByteArray &value)
{
    // Quoted text is taken as it is, with no unescaping; isQuoted() needs at least two bytes, so a
    // single '"' is not quoted.
    if (isQuoted(value))
        return value.mid(1, value.size() - 2);
    // P"..." drops the 'P' and both quotes (three bytes) before unescaping; anything else must be
    // an even count of hex digits.
    if (value.startsWith('P') && isQuoted(value.mid(1)))
        return unescape(value.mid(2, value.size() - 3));
    return fromHex(value);
}

QByteArray toConfigValue(const QByteArray &bytes)
{
    // A single byte outside printable ASCII, including a tab or any byte of 0x80 or above,
    // switches the whole value to hex.
    for (const char c : bytes)
        if (!isPrintable(c))
            return toHexValue(bytes);
    return '"' + bytes + '"';
}

QByteArray toHexValue(const QByteArray &bytes)
{
    return bytes.toHex();
}

} // namespace SsidText
