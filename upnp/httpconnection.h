// SPDX-License-Identifier: GPL-3.0-or-later
// HttpConnection: one accepted TCP connection of a UPnP server, read until one request is whole.
#pragma once

#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// How this works: everything readable is appended to a buffer. The end of the head (CR LF
// CR LF) is looked for in the new bytes only; once it has come, the head is read once
// (HttpHead), and from then on the buffer's length alone tells when the request is whole:
// exactly the head and Content-Length bytes of body (a head without headers, or a body that
// grows past its Content-Length, never makes a request, as with HttpRequest::isComplete()).
// So every byte is looked at a bounded number of times however the peer cuts its request.
// The whole request is then parsed (HttpRequest) and the connection emits processResponse()
// with a 200 "OK" response for its server to fill, writes the answer and closes: one
// request per connection. Data that arrives after the request, or while it is being
// handled, is ignored.
//
// Limits: a buffer that grows past 50000 bytes without a ready request, or a request that is
// not ready within 30 seconds of the accept, closes the connection without an answer.
//
// Lifetime: the connection is a child of its server and deletes itself once closed. While
// its request is being handled (the handler may wait in a nested event loop for the
// upstream router) it stays alive even if the peer goes; it is deleted after the handler
// returns.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(qintptr descriptor, int idleMilliseconds, QObject *parent);
    ~HttpConnection() override;

    // The peer's IPv4 address (an IPv4-mapped IPv6 peer is given in its IPv4 form).
    QHostAddress peerAddress() const;

signals:
    void processResponse(HttpRequest request, HttpResponse *response, QHostAddress clientAddress);

protected:
    // The work of the readyRead() and disconnected() slots of the two kinds of connection.
    void readAvailable();
    void peerGone();
    QTcpSocket *socket() { return &m_socket; }

private:
    bool requestReady();
    void answer(const HttpRequest &request);
    void idleTimeout();
    void end();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_searched = 0;        // bytes of the buffer looked through for the head's end
    qint64 m_requestSize = -1; // the size of the whole request, once its head has come
    QTimer m_idleTimer;
    bool m_busy = false;
    bool m_answered = false;
    bool m_ended = false;
    bool m_deleting = false;
};
