// SPDX-License-Identifier: GPL-3.0-or-later
// The cap on what a peer may send back to one of our outgoing HTTP requests.
#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace ReplyGuard {

// Aborts the reply (it then finishes as failed) once its body passes `maxBytes`, or as soon
// as its declared length does, so a peer cannot fill the worker's memory.
void limitBody(QNetworkReply *reply, qint64 maxBytes);
// True when the reply failed, or brought more than `maxBytes` (a body that arrived whole
// before the limit could stop it).
bool failed(QNetworkReply *reply, const QByteArray &body, qint64 maxBytes);

} // namespace ReplyGuard
