// SPDX-License-Identifier: GPL-3.0-or-later
// HttpFields: a name-to-value table in insertion order, and the split of an HTTP head.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The header and parameter tables of HttpRequest and HttpResponse. A name occurs at most
// once (names compare exactly, case included); setting a name that is there replaces its
// value in place, a new name goes to the end. Serialised messages list their lines in this
// order, so what we write comes out in the order the writer chose. Names are found through
// a hash index, so a head of many thousand lines is read in time proportional to its size.
class HttpFields
{
public:
    void set(const QString &name, const QString &value);
    // The value, or an empty text when the name is absent.
    QString value(const QString &name) const;
    bool contains(const QString &name) const;
    bool isEmpty() const { return m_items.isEmpty(); }
    int size() const { return m_items.size(); }
    const QVector<QPair<QString, QString>> &items() const { return m_items; }
    QMap<QString, QString> toMap() const;

    bool operator==(const HttpFields &other) const { return m_items == other.m_items; }

private:
    int indexOf(const QString &name) const;

    QVector<QPair<QString, QString>> m_items;
    QHash<QString, int> m_index; // name to position in m_items
};

// The parts of a buffer that holds an HTTP head (start line, header lines, CR LF CR LF).
//
// The head is read as Latin-1 up to the buffer's first NUL byte, if any, and ends at the
// first CR LF CR LF; the body is the raw buffer after that sequence (RFC 7230 section 3).
// Header names are lower-cased and not trimmed; values are trimmed; a line without ":" is a
// name with an empty value; a later line with the same name wins.
struct HttpHead {
    // False when the buffer does not hold CR LF CR LF: the head has not arrived yet.
    bool found = false;
    QString startLine;
    HttpFields headers;
    QByteArray body;

    static HttpHead split(const QByteArray &buffer);
};

// The Content-Length of a parsed head ("content-length"): 0 when absent or not a number.
int declaredContentLength(const HttpFields &headers);
