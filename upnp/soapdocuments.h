// SPDX-License-Identifier: GPL-3.0-or-later
// SoapDocuments: the SOAP envelopes we write (requests, answers, faults) and read (actions).
#pragma once

#include "upnp/portmappingentry.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QPair>
#include <QString>
#include <QVector>

// SOAP 1.1 envelopes as UDA 1.0 section 3.2 uses them, built from the control templates:
// requests carry the action in prefix m (WANIPConnection:1), answers the element
// u:<action>Response in the service's namespace, faults s:Client / UPnPError with the code
// and its description. Every document is written with one space of indentation.
namespace SoapDocuments {

using Arguments = QVector<QPair<QString, QString>>;

// Requests: the templates with their arguments filled in (addresses dotted or empty,
// ports and lease decimal, "TCP"/"UDP", enabled "1"/"0").
QByteArray addPortMapping(const PortMappingEntry &entry, quint32 leaseDuration);
QByteArray deletePortMapping(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol);
QByteArray portMappingIndex(int index);

// The answer to `action` of the service `serviceName` (e.g. "WANIPConnection"), with its
// out arguments in order.
QDomDocument response(const QString &serviceName, const QString &action, const Arguments &arguments);
QDomDocument fault(int code, const QString &description);

// The action element of a request: the first child element of the first child of the
// document element (the Body, when it comes first); null when there is none.
QDomElement actionElement(const QDomDocument &request);

} // namespace SoapDocuments
