// SPDX-License-Identifier: GPL-3.0-or-later
// The cap on what a peer may send back to one of our outgoing HTTP requests.
#pragma once

#include "upnp/upnpprotocol.h"

#include <QList>
#include <QNetworkReply>
#include <QtGlobal>

namespace ReplyGuard {

// Aborts the reply (it then finishes as failed) once its body passes `maxBytes`, or as soon
// as its declared length does, so a peer cannot fill the worker's memory.
void limitBody(QNetworkReply *reply, qint64 maxBytes);
// True when the reply failed, or brought more than `maxBytes` (a body that arrived whole
// before the limit could stop it).
bool failed(QNetworkReply *reply, const QByteArray &body, qint64 maxBytes);

// Aborts every pending reply whose answer is later than UPnP::kReplySeconds after it was sent
// (`sentAt(value)`: the uptime second of sending) and returns the seconds until the next
// deadline, or 0 when no other reply is pending.
template <typename Pending, typename SentAt>
qint64 abortLateReplies(const Pending &pending, quint32 now, SentAt sentAt)
{
    QList<QNetworkReply *> late;
    qint64 smallest = 0;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const qint64 left = qint64(sentAt(it.value())) + UPnP::kReplySeconds - now;
        if (left <= 0)
            late.append(it.key());
        else if (smallest == 0 || left < smallest)
            smallest = left;
    }
    for (QNetworkReply *reply : late)
        if (pending.contains(reply)) // an abort may finish and forget others
            reply->abort();
    return smallest;
}

} // namespace ReplyGuard
