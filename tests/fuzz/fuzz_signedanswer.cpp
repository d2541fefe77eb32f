// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds SignedAnswer::check the body of an answer of the maker's service, checked against
// the development key for one fixed request (its query with nonce and version).
//
// The only answer that key ever signed for that query is the offer in the seed corpus
// (tests/fuzz/corpus/signedanswer/offer, signed with the key's private half by the openssl
// command); before the run the target makes sure it passes. Checks: an answer the program
// would act on (no error and a "code" of 0, the update's own test) is that offer and
// nothing else, and carries no "signature" member any more.
#include "fuzzing.h"
#include "server/signatureverifier.h"
#include "server/signedanswer.h"

#include <QFile>
#include <QJsonDocument>

namespace {

const QString kQuery = QStringLiteral("r=%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D&v=2.0.1");

const QJsonObject kOffer{{"code", 0},
                         {"version", "2.0.2"},
                         {"url", "https://downloads.orrinsby.example/tarnwick-2.0.2"},
                         {"hash", "0123456789abcdef0123456789abcdef"}};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fuzzing::fail(qPrintable(path), __FILE__, __LINE__);
    return file.readAll();
}

const SignatureVerifier &verifier()
{
    static const SignatureVerifier key(fileBytes(QStringLiteral(TARNWICK_SOURCE_DIR "/resources/server/development-public-key.pem")));
    return key;
}

bool actedOn(const SignedAnswer::Checked &checked)
{
    return checked.error == MainServerAccess::NoError && checked.object.value(QStringLiteral("code")).toInt(-1) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const SignedAnswer::Checked offer =
        SignedAnswer::check(fileBytes(QStringLiteral(TARNWICK_FUZZ_CORPUS "/signedanswer/offer")), kQuery, verifier());
    FUZZ_CHECK(verifier().isValid() && actedOn(offer) && offer.object == kOffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const SignedAnswer::Checked checked = SignedAnswer::check(fuzzing::bytes(data, size), kQuery, verifier());
    if (actedOn(checked))
        FUZZ_CHECK(checked.object == kOffer && !checked.object.contains(QStringLiteral("signature")));
    return 0;
}
