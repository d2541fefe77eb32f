// SPDX-License-Identifier: GPL-3.0-or-later
// XML of the UPnP messages: safe parsing of what the network sends, and element look-ups.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

// UPnP documents (descriptions, SOAP envelopes, event property sets) never carry a document
// type declaration. One from the network is refused whole: its internal subset could
// declare entities that expand without bound, and its external identifiers name files or
// URLs that a parser would otherwise be asked to read. A refused or malformed document
// parses to an empty document, which callers treat like a missing element.
//
// Look-ups compare local names, so a prefix (s:, u:, m:) or its absence makes no
// difference; documents from the network are parsed with namespace processing, our own
// templates without (UPnPTemplates), and both are searched alike.
namespace UPnPXml {

QDomDocument parse(const QByteArray &bytes);
// True when the bytes reach their first element well formed and without a document type
// declaration.
bool isAcceptable(const QByteArray &bytes);

// The first child element of `parent` with this local name (any local name when empty).
QDomElement child(const QDomNode &parent, const QString &localName = QString());
// Follows a path of local names from `parent`; null when a step is missing.
QDomElement descend(const QDomNode &parent, const QStringList &path);
// The document as UTF-8 with its XML declaration, one space of indentation per level, an
// element holding only text on one line, and attributes in a fixed order.
QByteArray serialise(const QDomDocument &document);

} // namespace UPnPXml
