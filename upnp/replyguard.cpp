// SPDX-License-Identifier: GPL-3.0-or-later
// The cap on what a peer may send back to one of our outgoing HTTP requests.
#include "upnp/replyguard.h"

#include <QNetworkReply>

void ReplyGuard::limitBody(QNetworkReply *reply, qint64 maxBytes)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if ((received > maxBytes || total > maxBytes) && reply->isRunning())
            reply->abort();
    });
}

bool ReplyGuard::failed(QNetworkReply *reply, const QByteArray &body, qint64 maxBytes)
{
    return reply->error() != QNetworkReply::NoError || body.size() > maxBytes;
}
