// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds InstanceGreeting::parse the bytes a starting instance sends the primary one.
//
// Checks: a Valid verdict covers exactly the greeting encode() writes for the fields it
// reports, and bytes behind it do not change it; Incomplete means a prefix of a greeting
// that completes to a Valid one; Invalid stays Invalid whatever follows; a prefix of an
// Incomplete or Valid input is never Invalid.
#include "app/instancegreeting.h"
#include "fuzzing.h"

#include <QtEndian>

using namespace InstanceGreeting;

namespace {

// The form instanceKey() gives: 44 characters of base 64.
const QString kKey = QStringLiteral("Lx2mN0d8kq7Vb3YwR9tZc1Hf5Pj6Ue4Ao2Ig8Ks0Ml3=");

// Completes an Incomplete input with the fields it still lacks and the checksum.
QByteArray completion(const QByteArray &received)
{
    const int keyLength = kKey.size();
    const char type = received.size() > keyLength ? received.at(keyLength) : char(NewInstance);
    QByteArray number = received.mid(keyLength + kTypeLength, kInstanceNumberLength);
    number.append(QByteArray(kInstanceNumberLength - number.size(), '\0'));
    return encode(kKey, ConnectionType(type), qFromUnaligned<quint32>(number.constData()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray received = fuzzing::bytes(data, size);
    Greeting greeting;
    const Verdict verdict = parse(received, kKey, &greeting);
    const QByteArray more = received + QByteArray("\x01N", 2);
    switch (verdict) {
    case Verdict::Valid: {
        FUZZ_CHECK(greeting.length > kKey.size() && greeting.length <= received.size());
        FUZZ_CHECK(received.left(greeting.length) == encode(kKey, greeting.type, greeting.instanceNumber));
        Greeting again;
        FUZZ_CHECK(parse(more, kKey, &again) == Verdict::Valid);
        FUZZ_CHECK(again.length == greeting.length && again.type == greeting.type
                   && again.instanceNumber == greeting.instanceNumber);
        for (int cut = 0; cut < greeting.length; ++cut)
            FUZZ_CHECK(parse(received.left(cut), kKey, nullptr) == Verdict::Incomplete);
        break;
    }
    case Verdict::Incomplete: {
        const QByteArray whole = completion(received);
        FUZZ_CHECK(whole.startsWith(received));
        FUZZ_CHECK(parse(whole, kKey, nullptr) == Verdict::Valid);
        for (int cut = 0; cut < received.size(); ++cut)
            FUZZ_CHECK(parse(received.left(cut), kKey, nullptr) == Verdict::Incomplete);
        break;
    }
    case Verdict::Invalid:
        FUZZ_CHECK(parse(more, kKey, nullptr) == Verdict::Invalid);
        break;
    }
    return 0;
}
