// SPDX-License-Identifier: GPL-3.0-or-later
// SoapDocuments: the SOAP envelopes we write (requests, answers, faults) and read (actions).
#include "upnp/soapdocuments.h"

#include "upnp/upnpprotocol.h"
#include "upnp/upnptemplates.h"
#include "upnp/upnpxml.h"

namespace {

// Fills the first child element named `name` of `parent` with text.
void fill(QDomDocument &document, const QDomElement &parent, const QString &name, const QString &value)
{
    // Only the first element of that name is filled; when the template has none, the argument is
    // dropped without error.
    QDomElement element = UPnPXml::child(parent, name);
    if (element.isNull())
        return;
    // Existing children, such as placeholder text in the template, are removed so the value
    // replaces them rather than joining them.
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    element.appendChild(document.createTextNode(value));
}

QByteArray filledRequest(const QString &name, const SoapDocuments::Arguments &arguments)
{
    // The document comes from the template named after the action, so element order and namespaces
    // follow the template and not the order of the arguments.
    QDomDocument document = UPnPTemplates::document(QStringLiteral("control/") + name);
    const QDomElement action = SoapDocuments::actionElement(document);
    for (const auto &argument : arguments)
        fill(document, action, argument.first, argument.second);
    return UPnPXml::serialise(document);
}

SoapDocuments::Arguments keyArguments(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol)
{
    // A null remote host is written as empty text, the wire form for any remote host.
    return {
        {QStringLiteral("NewRemoteHost"), PortMappingEntry::addressText(remoteHost)},
        {QStringLiteral("NewExternalPort"), QString::number(externalPort)},
        {QStringLiteral("NewProtocol"), PortMappingEntry::protocolText(protocol)},
    };
}

} // namespace

QByteArray SoapDocuments::addPortMapping(const PortMappingEntry &entry, quint32 leaseDuration)
{
    Arguments arguments = keyArguments(entry.remoteHost, entry.externalPort, entry.protocol);
    // The mapping's expiry is not sent; the lease goes as the seconds the caller gives.
    arguments += {
        {QStringLiteral("NewInternalPort"), QString::number(entry.internalPort)},
        {QStringLiteral("NewInternalClient"), PortMappingEntry::addressText(entry.internalClient)},
        {QStringLiteral("NewEnabled"), PortMappingEntry::enabledText(entry.enabled)},
        {QStringLiteral("NewPortMappingDescription"), entry.description},
        {QStringLiteral("NewLeaseDuration"), QString::number(leaseDuration)},
    };
    return filledRequest(QStringLiteral("AddPortMapping"), arguments);
}

QByteArray SoapDocuments::deletePortMapping(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol)
{
    return filledRequest(QStringLiteral("DeletePortMapping"), keyArguments(remoteHost, externalPort, protocol));
}

QByteArray SoapDocuments::portMappingIndex(int index)
{
    // Example: index 3 gives NewPortMappingIndex "3".
    return filledRequest(QStringLiteral("GetGenericPortMappingEntry"),
                         {{QStringLiteral("NewPortMappingIndex"), QString::number(index)}});
}

QDomDocument SoapDocuments::response(const QString &serviceName, const QString &action, const Arguments &arguments)
{
    QDomDocument document = UPnPTemplates::document(QStringLiteral("control/response"));
    QDomElement body = UPnPXml::child(document.documentElement(), QStringLiteral("Body"));
    // Example: action "AddPortMapping" for service "WANIPConnection" gives
    // u:AddPortMappingResponse, whose xmlns:u is the service URN prefix followed by
    // "WANIPConnection:1".
    QDomElement answer = document.createElement(QStringLiteral("u:") + action + QStringLiteral("Response"));
    answer.setAttribute(QStringLiteral("xmlns:u"), QLatin1String(UPnP::kServiceUrnPrefix) + serviceName + QStringLiteral(":1"));
    // Unlike requests, the answer's arguments are new elements created in the order given.
    for (const auto &argument : arguments) {
        QDomElement element = document.createElement(argument.first);
        element.appendChild(document.createTextNode(argument.second));
        answer.appendChild(element);
    }
    body.appendChild(answer);
    return document;
}

QDomDocument SoapDocuments::fault(int code, const QString &description)
{
    QDomDocument document = UPnPTemplates::document(QStringLiteral("control/error"));
    // The four names lead from the envelope root to the UPnPError element that holds the code and
    // description.
    const QDomElement error = UPnPXml::descend(
        document.documentElement(),
        {QStringLiteral("Body"), QStringLiteral("Fault"), QStringLiteral("detail"), QStringLiteral("UPnPError")});
    fill(document, error, QStringLiteral("errorCode"), QString::number(code));
    fill(document, error, QStringLiteral("errorDescription"), description);
    return document;
}

QDomElement SoapDocuments::actionElement(const QDomDocument &request)
{
    // filledRequest() fills its arguments into this element, found under the document element's
    // first child node.
    return UPnPXml::child(request.documentElement().firstChild());
}
