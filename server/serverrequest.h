// SPDX-License-Identifier: GPL-3.0-or-later
// The URL of one request to the service's client API.
#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

// scheme "://" host "/api/tarnwick/client/" action "?" query, where the scheme is "https" for
// a secure connection and "http" otherwise. The query holds the caller's parameters plus
// "v" (the program's version) and "r" (the nonce that ties the signed answer to this
// request), which replace a caller's parameter of the same name, all as name=value in
// ascending order of the names, separated by "&". Names and values (their text form) are
// percent-encoded, so a value with "&", "#", "=" or "+" stays one value; the braces of the
// nonce become %7B and %7D.
struct ServerRequest {
    bool secure = true;
    QString host;
    QString action;
    QVariantMap parameters;
    QString version;
    QUuid nonce;

    QUrl url() const;
};
