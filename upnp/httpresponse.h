// SPDX-License-Identifier: GPL-3.0-or-later
// HttpResponse: an HTTP or SSDP response, read from a receive buffer or written by us.
#pragma once

#include "upnp/httpfields.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>

// Parsed like HttpRequest (the same head rules): the status line gives the version, the
// status code (0 when not a number) and the reason phrase, spaces included. Without a head
// the response stays 200 "OK" with no headers. The writer raises the first letter of each
// header name ("cache-control" goes out as "Cache-control"); our servers store names such
// as "Content-Type", "SID" and "TIMEOUT" in their final case already.
class HttpResponse
{
public:
    HttpResponse() = default;
    HttpResponse(int statusCode, const QString &reasonPhrase);
    explicit HttpResponse(const QByteArray &buffer);

    QString version() const { return m_version; }
    int statusCode() const { return m_statusCode; }
    QString reasonPhrase() const { return m_reasonPhrase; }
    QByteArray body() const { return m_body; }
    void setStatusCode(int code) { m_statusCode = code; }
    void setReasonPhrase(const QString &phrase) { m_reasonPhrase = phrase; }
    void setBody(const QByteArray &body) { m_body = body; }

    QMap<QString, QString> headers() const { return m_headers.toMap(); }
    QString header(const QString &name) const { return m_headers.value(name); }
    bool hasHeader(const QString &name) const { return m_headers.contains(name); }
    bool hasHeaders() const { return !m_headers.isEmpty(); }
    void setHeader(const QString &name, const QString &value) { m_headers.set(name, value); }

    bool isComplete() const;
    QByteArray toByteArray() const;

private:
    QString m_version = QStringLiteral("HTTP/1.1");
    int m_statusCode = 200;
    QString m_reasonPhrase = QStringLiteral("OK");
    HttpFields m_headers;
    QByteArray m_body;
};

Q_DECLARE_METATYPE(HttpResponse)
Q_DECLARE_METATYPE(HttpResponse *)
