// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds DhcpOptionCodec::parse the option bytes behind a DHCP message's fixed part.
//
// Checks: what parse() reads, build() writes as one code-length-value triple per option
// (ascending codes, 255 last) and parse() reads back the same; no option is code 255 or
// longer than a length byte can say.
#include "engine/dhcpoptions.h"
#include "fuzzing.h"

#include <QList>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const DhcpOptions options = DhcpOptionCodec::parse(fuzzing::bytes(data, size));
    int expectedLength = 1;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        FUZZ_CHECK(it.key() != Dhcp::kOptionEnd && it.value().size() <= 255);
        expectedLength += 2 + it.value().size();
    }
    const QByteArray written = DhcpOptionCodec::build(options);
    FUZZ_CHECK(written.size() == expectedLength && written.endsWith(char(Dhcp::kOptionEnd)));
    QList<quint8> codes = options.keys();
    std::sort(codes.begin(), codes.end());
    int at = 0;
    for (const quint8 code : codes) {
        FUZZ_CHECK(quint8(written.at(at)) == code && quint8(written.at(at + 1)) == options.value(code).size());
        at += 2 + options.value(code).size();
    }
    FUZZ_CHECK(DhcpOptionCodec::parse(written) == options);
    return 0;
}
