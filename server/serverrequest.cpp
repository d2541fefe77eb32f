// SPDX-License-Identifier: GPL-3.0-or-later
// The URL of one request to the service's client API.
#include "server/serverrequest.h"

namespace {

const QString kApiPath = QStringLiteral("/api/tarnwick/client/");

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QUrl ServerRequest::url() const
{
    QVariantMap query = parameters;
    query.insert(QStringLiteral("v"), version);
    query.insert(QStringLiteral("r"), nonce.toString(QUuid::WithBraces));

    QString text = (secure ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") + host
                   + kApiPath + encoded(action);
    QChar separator = QLatin1Char('?');
    for (auto it = query.cbegin(); it != query.cend(); ++it) { // a map runs in ascending key order
        text += separator + encoded(it.key()) + QLatin1Char('=') + encoded(it.value().toString());
        separator = QLatin1Char('&');
    }
    return QUrl(text, QUrl::TolerantMode);
}
