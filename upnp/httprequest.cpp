// SPDX-License-Identifier: GPL-3.0-or-later
// HttpRequest: an HTTP or SSDP request, read from a receive buffer or written by us.
#include "upnp/httprequest.h"

#include <QStringList>

HttpRequest::HttpRequest(const QString &method, const QString &path)
    : m_method(method)
    , m_path(path)
{
}

HttpRequest::HttpRequest(const QByteArray &buffer)
{
    const HttpHead head = HttpHead::split(buffer);
    if (!head.found)
        return;
    // The start line is split on single spaces. For example, "GET /a?x=1&y HTTP/1.1" gives method
    // GET, path /a, parameters x=1 and y with an empty value, and version HTTP/1.1. Text after a
    // second "?" is dropped.
    const QStringList fields = head.startLine.split(QLatin1Char(' '));
    m_method = fields.value(0);
    m_version = fields.value(2);
    const QStringList target = fields.value(1).split(QLatin1Char('?'));
    m_path = target.value(0);
    if (target.size() > 1) {
        for (const QString &item : target.at(1).split(QLatin1Char('&'))) {
            const int equals = item.indexOf(QLatin1Char('='));
            if (equals < 0)
                m_parameters.set(item, QString());
            else
                m_parameters.set(item.left(equals), item.mid(equals + 1));
        }
    }
    m_headers = head.headers;
    m_body = head.body;
}

bool HttpRequest::isComplete() const
{
    // True only for an exact match: a body longer or shorter than Content-Length is incomplete.
    return declaredContentLength(m_headers) == m_body.size();
}

QByteArray HttpRequest::toByteArray() const
{
    // The "?" goes before the first parameter only, and later ones follow "&", in insertion order.
    // Names and values are written as stored, with no encoding.
    QString head = m_method + QLatin1Char(' ') + m_path;
    QChar separator = QLatin1Char('?');
    for (const auto &parameter : m_parameters.items()) {
        head += separator + parameter.first + QLatin1Char('=') + parameter.second;
        separator = QLatin1Char('&');
    }
    head += QLatin1Char(' ') + m_version + QLatin1String("\r\n");
    for (const auto &header : m_headers.items())
        head += header.first + QLatin1String(": ") + header.second + QLatin1String("\r\n");
    head += QLatin1String("\r\n");
    // The head is encoded as UTF-8 and the body is appended unchanged.
    return head.toUtf8() + m_body;
}
