// SPDX-License-Identifier: GPL-3.0-or-later
// HttpRequest: an HTTP or SSDP request, read from a receive buffer or written by us.
#pragma once

#include "upnp/httpfields.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>

// How this works: the parser reads whatever a receiver has buffered so far. Without the
// CR LF CR LF that ends the head it gives an empty request (method "GET", empty path, no
// headers), so receivers look at the header table first and at isComplete() second. The
// request line splits at single spaces (method, target, version; more fields are ignored);
// the target splits at "?" into path and query, the query at "&" into parameters, each at
// its first "=" (nothing is percent-decoded; a later name wins). Header names are stored in
// lower case by the parser and exactly as given by setHeader(), so code that reads a parsed
// message asks for "content-length", "soapaction", "sid", "callback", "st" and the like.
//
// isComplete(): the body is exactly as long as Content-Length says (0 when absent or not a
// number); a longer body never becomes complete. toByteArray() writes UTF-8, the header
// names byte for byte (an M-SEARCH goes out with "HOST", "MAN", "ST", "MX").
class HttpRequest
{
public:
    HttpRequest() = default;
    HttpRequest(const QString &method, const QString &path);
    explicit HttpRequest(const QByteArray &buffer);

    QString method() const { return m_method; }
    QString path() const { return m_path; }
    QString version() const { return m_version; }
    QByteArray body() const { return m_body; }
    void setPath(const QString &path) { m_path = path; }
    void setVersion(const QString &version) { m_version = version; }
    void setBody(const QByteArray &body) { m_body = body; }

    QMap<QString, QString> headers() const { return m_headers.toMap(); }
    // One header's value ("" when absent); the name as stored.
    QString header(const QString &name) const { return m_headers.value(name); }
    bool hasHeader(const QString &name) const { return m_headers.contains(name); }
    bool hasHeaders() const { return !m_headers.isEmpty(); }
    void setHeader(const QString &name, const QString &value) { m_headers.set(name, value); }

    QMap<QString, QString> parameters() const { return m_parameters.toMap(); }
    void setParameter(const QString &name, const QString &value) { m_parameters.set(name, value); }

    bool isComplete() const;
    QByteArray toByteArray() const;

private:
    QString m_method = QStringLiteral("GET");
    QString m_path;
    QString m_version = QStringLiteral("HTTP/1.1");
    HttpFields m_headers;
    HttpFields m_parameters;
    QByteArray m_body;
};

Q_DECLARE_METATYPE(HttpRequest)
