// SPDX-License-Identifier: GPL-3.0-or-later
// XML of the UPnP messages: safe parsing of what the network sends, and element look-ups.
#include "upnp/upnpxml.h"

#include <QStringList>
#include <QXmlStreamReader>

bool UPnPXml::isAcceptable(const QByteArray &bytes)
{
    // The stream reader stops at the declaration's token before any entity of it is used,
    // and never reads an external subset.
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            return true;
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::Invalid)
            return false;
    }
    return false;
}

QDomDocument UPnPXml::parse(const QByteArray &bytes)
{
    QDomDocument document;
    if (!isAcceptable(bytes) || !document.setContent(bytes, true))
        return QDomDocument();
    return document;
}

QDomElement UPnPXml::child(const QDomNode &parent, const QString &localName)
{
    for (QDomElement element = parent.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString name = element.localName().isEmpty() ? element.tagName() : element.localName();
        if (localName.isEmpty() || name == localName)
            return element;
    }
    return QDomElement();
}

QDomElement UPnPXml::descend(const QDomNode &parent, const QStringList &path)
{
    QDomNode node = parent;
    QDomElement element;
    for (const QString &step : path) {
        element = child(node, step);
        if (element.isNull())
            return element;
        node = element;
    }
    return element;
}

QByteArray UPnPXml::serialise(const QDomDocument &document)
{
    return document.toByteArray(1);
}
