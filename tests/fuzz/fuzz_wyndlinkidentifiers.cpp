// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the Wi-Fi Direct access point's device identifiers (UTF-16, as the library reports
// them) to DirectDevices and builds the DHCP request for each device it accepts.
//
// Input: records (fuzzing.h), each one identifier's UTF-16 units in little-endian pairs; a
// zero unit is added at the end, and zeros inside end the identifier early, as they would
// in the library's buffer. Checks: an identifier is accepted exactly when its characters 11
// to 27, before any zero and within the length limit, are six hex pairs with colons; the
// key is those twelve digits in lower case; the same key always gets the same address, two
// keys never share one, addresses run from 192.168.137.2 in order of first appearance and
// stop at 252 devices; the request is 328 bytes with the device's MAC and its address in
// place and nothing else of the identifier in it.
#include "fuzzing.h"
#include "wireless/directdevices.h"
#include "wireless/directdhcprequest.h"
#include "wireless/wifidirectprotocol.h"

#include <QMap>
#include <QSet>
#include <QtEndian>
#include <vector>

namespace {

using namespace WiFiDirectProtocol;

std::vector<char16_t> units(const QByteArray &bytes)
{
    std::vector<char16_t> text;
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(quint8(bytes.at(i)) | (quint8(bytes.at(i + 1)) << 8)));
    text.push_back(0);
    return text;
}

// The key a careful reader would take, worked out on its own.
std::optional<QByteArray> expectedKey(const std::vector<char16_t> &text)
{
    int length = 0;
    while (length < kIdMaxLength && text[size_t(length)] != 0)
        ++length;
    if (length < kIdMacOffset + kIdMacLength)
        return std::nullopt;
    QByteArray key;
    for (int i = 0; i < kIdMacLength; ++i) {
        const char16_t c = text[size_t(kIdMacOffset + i)];
        const bool colon = i % 3 == 2;
        if (colon != (c == u':'))
            return std::nullopt;
        if (colon)
            continue;
        if (c >= u'A' && c <= u'F')
            key.append(char(c - u'A' + u'a'));
        else if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))
            key.append(char(c));
        else
            return std::nullopt;
    }
    return key;
}

void checkRequest(const QByteArray &key, quint32 address)
{
    const QByteArray mac = QByteArray::fromHex(key);
    FUZZ_CHECK(mac.size() == 6);
    const QByteArray request = DirectDhcpRequest::build(mac, address);
    FUZZ_CHECK(request.size() == kRequestSize);
    FUZZ_CHECK(request.mid(28, 6) == mac); // chaddr
    FUZZ_CHECK(qFromBigEndian<quint32>(request.constData() + 4) == kTransactionId);
    // The options after the magic cookie: 53 (request), then 50 with the address.
    FUZZ_CHECK(request.mid(236, 4) == QByteArray::fromHex("63825363"));
    FUZZ_CHECK(request.mid(240, 3) == QByteArray::fromHex("350103"));
    FUZZ_CHECK(request.mid(243, 2) == QByteArray::fromHex("3204"));
    FUZZ_CHECK(qFromBigEndian<quint32>(request.constData() + 245) == address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    DirectDevices devices;
    QMap<QByteArray, quint32> given;
    QSet<quint32> used;
    for (const fuzzing::Record &record : fuzzing::records(data, size, 300)) {
        const std::vector<char16_t> text = units(record.bytes);
        const std::optional<QByteArray> key = DirectDevices::deviceKey(text.data());
        const std::optional<QByteArray> expected = expectedKey(text);
        FUZZ_CHECK(key.has_value() == expected.has_value());
        if (!key)
            continue;
        FUZZ_CHECK(*key == *expected);
        const std::optional<quint32> address = devices.addressFor(*key);
        if (given.contains(*key)) {
            FUZZ_CHECK(address && *address == given.value(*key));
        } else if (given.size() >= kMaxDevices) {
            FUZZ_CHECK(!address);
            continue;
        } else {
            FUZZ_CHECK(address && *address == kFirstDeviceAddress + quint32(given.size()));
            FUZZ_CHECK(!used.contains(*address));
            given.insert(*key, *address);
            used.insert(*address);
        }
        FUZZ_CHECK(devices.size() == given.size());
        checkRequest(*key, *address);
    }
    return 0;
}
