// SPDX-License-Identifier: GPL-3.0-or-later
// What the service signs, and the check of one answer body against its request.
#pragma once

#include "server/mainserveraccess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class SignatureVerifier;

namespace SignedAnswer {

// The compact JSON text (no blanks, members in ascending order of their names, as Qt's
// JSON writer gives it) of {"request": query, "response": response}, where `query` is the
// request URL's fully encoded query without its "?" and `response` the answer without its
// "signature" member. The service signs exactly these bytes; the nonce in the query ties
// an answer to one request.
QByteArray signedText(const QString &query, const QJsonObject &response);

struct Checked {
    QJsonObject object;
    MainServerAccess::Error error = MainServerAccess::NoError;
};

// Reads one answer body of the request whose encoded query is `query`:
//  - not a JSON object, or an empty one: that object, InvalidResponseError;
//  - "code" other than 0 (or missing): the object as it came, NoError, nothing verified,
//    because the service signs only its successful answers;
//  - no "signature", or one that decodes to nothing: InvalidResponseError;
//  - a signature the key does not confirm, or no usable key: SignatureError;
//  - otherwise the object without "signature", NoError.
Checked check(const QByteArray &body, const QString &query, const SignatureVerifier &verifier);

} // namespace SignedAnswer
