// SPDX-License-Identifier: GPL-3.0-or-later
// What the service signs, and the check of one answer body against its request.
#include "server/signedanswer.h"

#include "server/signatureverifier.h"

#include <QJsonDocument>

namespace SignedAnswer {

namespace {

// Member names read from the service's answer.
const QString kCode = QStringLiteral("code");
const QString kSignature = QStringLiteral("signature");

} // namespace

QByteArray signedText(const QString &query, const QJsonObject &response)
{
    // QJsonObject keeps its members sorted, so "request" always precedes "response": query "v=2.0"
    // with answer {"version":"2.0","code":0} gives
    // {"request":"v=2.0","response":{"code":0,"version":"2.0"}}.
    const QJsonObject signedObject{{QStringLiteral("request"), query}, {QStringLiteral("response"), response}};
    return QJsonDocument(signedObject).toJson(QJsonDocument::Compact);
}

Checked check(const QByteArray &body, const QString &query, const SignatureVerifier &verifier)
{
    Checked checked;
    // Text that is not JSON, or a JSON array, yields an empty object, taking the same path as {}.
    checked.object = QJsonDocument::fromJson(body).object();
    if (checked.object.isEmpty()) {
        checked.error = MainServerAccess::InvalidResponseError;
        return checked;
    }
    // toInt(-1) makes a missing or non-numeric code count as failure: returned unverified with
    // NoError.
    if (checked.object.value(kCode).toInt(-1) != 0)
        return checked;

    const QByteArray signature = QByteArray::fromBase64(checked.object.value(kSignature).toString().toLocal8Bit());
    if (signature.isEmpty()) {
        checked.error = MainServerAccess::InvalidResponseError;
        return checked;
    }
    // Removed before the signed text is built, as the service signs the answer without it; the
    // returned object lacks it too.
    checked.object.remove(kSignature);
    if (!verifier.verify(signedText(query, checked.object), signature))
        checked.error = MainServerAccess::SignatureError;
    return checked;
}

} // namespace SignedAnswer
