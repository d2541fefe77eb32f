// SPDX-License-Identifier: GPL-3.0-or-later
// XML of the UPnP messages: safe parsing of what the network sends, and element look-ups.
#include "upnp/upnpxml.h"

#include <QStringList>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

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
        QString name = element.localName();
        if (name.isEmpty()) // read without namespace processing: drop the prefix
            name = element.tagName().mid(element.tagName().indexOf(QLatin1Char(':')) + 1);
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

namespace {

// Namespace declarations first, then the other attributes, each group by name: the same
// document is always written the same way (the DOM keeps attributes in no fixed order).
QVector<QDomAttr> orderedAttributes(const QDomElement &element)
{
    QVector<QDomAttr> attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes.append(map.item(i).toAttr());
    std::sort(attributes.begin(), attributes.end(), [](const QDomAttr &a, const QDomAttr &b) {
        const bool aDeclares = a.name().startsWith(QLatin1String("xmlns"));
        const bool bDeclares = b.name().startsWith(QLatin1String("xmlns"));
        if (aDeclares != bDeclares)
            return aDeclares;
        return a.name() < b.name();
    });
    return attributes;
}

void writeElement(QXmlStreamWriter &writer, const QDomElement &element)
{
    const bool empty = !element.hasChildNodes();
    if (empty)
        writer.writeEmptyElement(element.tagName());
    else
        writer.writeStartElement(element.tagName());
    for (const QDomAttr &attribute : orderedAttributes(element))
        writer.writeAttribute(attribute.name(), attribute.value());
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeElement(writer, child.toElement());
        else if (child.isText() || child.isCDATASection())
            writer.writeCharacters(child.nodeValue());
    }
    if (!empty)
        writer.writeEndElement();
}

} // namespace

QByteArray UPnPXml::serialise(const QDomDocument &document)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    writeElement(writer, document.documentElement());
    writer.writeEndDocument();
    return bytes;
}
