// SPDX-License-Identifier: GPL-3.0-or-later
// HttpConnection: one accepted TCP connection of a UPnP server, read until one request is whole.
#include "upnp/httpconnection.h"

#include "upnp/upnpprotocol.h"

#include <QPointer>

#include <limits>

HttpConnection::HttpConnection(qintptr descriptor, int idleMilliseconds, QObject *parent)
    : QObject(parent)
    , m_socket(this)
    , m_idleTimer(this)
{
    m_socket.setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setObjectName(QStringLiteral("idleTimer"));
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpConnection::idleTimeout);
    m_idleTimer.start(idleMilliseconds);
}

// The socket closes as it is destroyed; by then the subclass whose slots its signals reach
// is gone.
HttpConnection::~HttpConnection()
{
    m_socket.disconnect();
}

QHostAddress HttpConnection::peerAddress() const
{
    const QHostAddress peer = m_socket.peerAddress();
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4) : peer;
}

void HttpConnection::readAvailable()
{
    const QByteArray data = m_socket.readAll();
    if (m_busy || m_answered || m_ended)
        return;
    m_buffer += data;
    if (requestReady()) {
        const HttpRequest request(m_buffer);
        m_buffer.clear();
        answer(request);
    } else if (m_buffer.size() > UPnP::kMaxRequestBytes) {
        end();
    }
}

// Whether the buffer holds exactly one whole request (see the class comment).
bool HttpConnection::requestReady()
{
    static const QByteArray headEnd = QByteArrayLiteral("\r\n\r\n");
    if (m_requestSize < 0) {
        const int end = m_buffer.indexOf(headEnd, qMax(0, m_searched - (headEnd.size() - 1)));
        m_searched = m_buffer.size();
        if (end < 0)
            return false;
        const int headSize = end + headEnd.size();
        const HttpHead head = HttpHead::split(m_buffer.left(headSize));
        m_requestSize = head.headers.isEmpty() ? std::numeric_limits<qint64>::max()
                                               : qint64(headSize) + declaredContentLength(head.headers);
    }
    return m_buffer.size() == m_requestSize;
}

void HttpConnection::answer(const HttpRequest &request)
{
    m_answered = true;
    HttpResponse response(200, QStringLiteral("OK"));
    QPointer<HttpConnection> self(this);
    m_busy = true;
    emit processResponse(request, &response, peerAddress());
    if (!self)
        return;
    m_busy = false;
    if (m_ended || m_socket.state() != QAbstractSocket::ConnectedState) {
        end();
        return;
    }
    m_socket.write(response.toByteArray());
    m_socket.disconnectFromHost();
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        end();
}

void HttpConnection::peerGone()
{
    end();
}

void HttpConnection::idleTimeout()
{
    end();
}

// Closes at once and deletes the connection, unless its request is being handled: the
// handler's caller finishes that after it returns.
void HttpConnection::end()
{
    m_ended = true;
    m_idleTimer.stop();
    if (m_busy || m_deleting)
        return;
    m_deleting = true;
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    deleteLater();
}
