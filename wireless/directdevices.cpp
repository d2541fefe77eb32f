// SPDX-License-Identifier: GPL-3.0-or-later
// DirectDevices: identifier checks and the address table.
#include "wireless/directdevices.h"

#include "wireless/wifidirectprotocol.h"

namespace {

bool isHexDigit(char16_t c)
{
    // Both cases are accepted here; the key is lower-cased once it is built.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

std::optional<QByteArray> DirectDevices::deviceKey(const char16_t *identifier)
{
    using namespace WiFiDirectProtocol;
    if (!identifier)
        return std::nullopt;
    int length = 0;
    // The scan stops at the first zero or after kIdMaxLength characters, whichever comes first.
    while (length < kIdMaxLength && identifier[length] != 0)
        ++length;
    // The length check comes before any MAC character is read, so a short identifier is never
    // indexed past its end.
    if (length < kIdMacOffset + kIdMacLength)
        return std::nullopt;
    QByteArray key;
    for (int i = 0; i < kIdMacLength; ++i) {
        const char16_t c = identifier[kIdMacOffset + i];
        // Every third character of the MAC text must be a colon and only the hex digits go into
        // the key: "aa:BB:..." gives "aabb...".
        if (i % 3 == 2) {
            if (c != u':')
                return std::nullopt;
        } else if (!isHexDigit(c)) {
            return std::nullopt;
        } else {
            key.append(char(c));
        }
    }
    // Lower case makes the same MAC written in either case one key.
    return key.toLower();
}

std::optional<quint32> DirectDevices::addressFor(const QByteArray &key)
{
    const auto known = m_addresses.constFind(key);
    if (known != m_addresses.constEnd())
        return known.value();
    // Keys already known are still answered above when the table is full; only a new key is
    // refused.
    if (m_addresses.size() >= WiFiDirectProtocol::kMaxDevices)
        return std::nullopt;
    // Entries are never removed, so the table size is the next free offset: the first key gets
    // kFirstDeviceAddress, the second gets one more.
    const quint32 address = WiFiDirectProtocol::kFirstDeviceAddress + quint32(m_addresses.size());
    m_addresses.insert(key, address);
    return address;
}
