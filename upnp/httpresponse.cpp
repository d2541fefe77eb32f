// SPDX-License-Identifier: GPL-3.0-or-later
// HttpResponse: an HTTP or SSDP response, read from a receive buffer or written by us.
#include "upnp/httpresponse.h"

#include <QStringList>

HttpResponse::HttpResponse(int statusCode, const QString &reasonPhrase)
    : m_statusCode(statusCode)
    , m_reasonPhrase(reasonPhrase)
{
}

HttpResponse::HttpResponse(const QByteArray &buffer)
{
    const HttpHead head = HttpHead::split(buffer);
    // Without a whole head the declared defaults stand, so a partial buffer shows status 200 just
    // like a real success; hasHeaders() tells the two apart.
    if (!head.found)
        return;
    // Example: "HTTP/1.1 404 Not Found" splits into four fields, mid(2) rejoins "Not Found", and a
    // missing or non-numeric code reads as 0.
    const QStringList fields = head.startLine.split(QLatin1Char(' '));
    m_version = fields.value(0);
    m_statusCode = fields.value(1).toInt();
    m_reasonPhrase = fields.mid(2).join(QLatin1Char(' '));
    m_headers = head.headers;
    m_body = head.body;
}

bool HttpResponse::isComplete() const
{
    return declaredContentLength(m_headers) == m_body.size();
}

QByteArray HttpResponse::toByteArray() const
{
    QString head = m_version + QLatin1Char(' ') + QString::number(m_statusCode) + QLatin1Char(' ')
        + m_reasonPhrase + QLatin1String("\r\n");
    for (const auto &header : m_headers.items()) {
        QString name = header.first;
        if (!name.isEmpty())
            name[0] = name.at(0).toUpper();
        head += name + QLatin1String(": ") + header.second + QLatin1String("\r\n");
    }
    head += QLatin1String("\r\n");
    // Only the head is encoded as UTF-8; the body bytes are appended unchanged.
    return head.toUtf8() + m_body;
}
