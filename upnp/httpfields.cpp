// SPDX-License-Identifier: GPL-3.0-or-later
// HttpFields: a name-to-value table in insertion order, and the split of an HTTP head.
#include "upnp/httpfields.h"

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

} // namespace

// An existing name keeps its position and gets the new value. Otherwise the name is appended and
// its position is indexed. Items are never removed, so indexed positions stay valid.
void HttpFields::set(const QString &name, const QString &value)
{
    const int index = indexOf(name);
    if (index >= 0) {
        m_items[index].second = value;
        return;
    }
    m_index.insert(name, m_items.size());
    m_items.append({name, value});
}

QString HttpFields::value(const QString &name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_items.at(index).second : QString();
}

bool HttpFields::contains(const QString &name) const
{
    return indexOf(name) >= 0;
}

// The map orders by name, so insertion order is lost.
QMap<QString, QString> HttpFields::toMap() const
{
    QMap<QString, QString> map;
    for (const auto &item : m_items)
        map.insert(item.first, item.second);
    return map;
}

int HttpFields::indexOf(const QString &name) const
{
    return m_index.value(name, -1);
}

HttpHead HttpHead::split(const QByteArray &buffer)
{
    HttpHead head;
    const int end = buffer.indexOf(kHeadEnd);
    // Without CR LF CR LF, the head is returned with found false and every part empty.
    if (end < 0)
        return head;
    head.found = true;
    head.body = buffer.mid(end + kHeadEnd.size());

    // Bytes after a NUL take no part in the start line or the headers.
    const int nul = buffer.indexOf('\0');
    // When the NUL comes before the head's end, textEnd is -1 and left(-1) keeps the whole text.
    // Lines up to the NUL are then still read.
    const QString text = QString::fromLatin1(nul >= 0 ? buffer.left(nul) : buffer);
    const int textEnd = text.indexOf(QLatin1String("\r\n\r\n"));
    const QStringList lines = text.left(textEnd).split(QLatin1String("\r\n"));
    head.startLine = lines.value(0);
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            head.headers.set(line.toLower(), QString());
        else
            head.headers.set(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    return head;
}

int declaredContentLength(const HttpFields &headers)
{
    bool ok = false;
    const int length = headers.value(QStringLiteral("content-length")).toInt(&ok);
    // An absent or empty value fails toInt and gives 0.
    return ok ? length : 0;
}
