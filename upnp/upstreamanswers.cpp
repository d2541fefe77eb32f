// SPDX-License-Identifier: GPL-3.0-or-later
// What the upstream client reads from the router's documents: description, SOAP answers, faults.
#include "upnp/upstreamanswers.h"

#include "upnp/upnpprotocol.h"
#include "upnp/upnpxml.h"

#include <QStringList>

namespace {

// The element of a SOAP answer's Body (the response element or the Fault).
QDomElement bodyElement(const QDomDocument &document)
{
    // The document element is the Envelope; an empty local name makes the outer look-up return the
    // first element of Body, whatever its name, and a null node at any step gives a null element.
    return UPnPXml::child(UPnPXml::child(document.documentElement(), QStringLiteral("Body")));
}

} // namespace

UpstreamAnswers::Description UpstreamAnswers::description(const QByteArray &body)
{
    Description result;
    // A refused or malformed body gives an empty document, so every look-up below is null and
    // every text is empty.
    const QDomDocument document = UPnPXml::parse(body);
    const QDomElement root = UPnPXml::child(document.documentElement(), QStringLiteral("device"));
    const QDomElement name = UPnPXml::child(root, QStringLiteral("friendlyName"));
    if (!name.isNull())
        result.serverName = name.text();
    const QString device = QStringLiteral("device");
    const QString deviceList = QStringLiteral("deviceList");
    // Each step takes the first matching child, e.g.
    // root/deviceList/device/deviceList/device/serviceList/service.
    const QDomElement service = UPnPXml::descend(
        root, {deviceList, device, deviceList, device, QStringLiteral("serviceList"), QStringLiteral("service")});
    // text() of a null element is empty, so a missing service gives empty paths; trimming drops
    // whitespace around the URL.
    result.controlPath = UPnPXml::child(service, QStringLiteral("controlURL")).text().trimmed();
    result.eventPath = UPnPXml::child(service, QStringLiteral("eventSubURL")).text().trimmed();
    return result;
}

std::optional<QHostAddress> UpstreamAnswers::externalAddress(const QByteArray &body)
{
    const QDomElement element =
        UPnPXml::child(bodyElement(UPnPXml::parse(body)), QStringLiteral("NewExternalIPAddress"));
    if (element.isNull())
        return std::nullopt;
    return PortMappingEntry::addressFromText(element.text().trimmed());
}

std::optional<PortMappingEntry> UpstreamAnswers::portMapping(const QByteArray &body, quint32 now)
{
    // The response's element name is not checked, so a Fault body lacks these arguments and yields
    // nothing.
    const QDomElement response = bodyElement(UPnPXml::parse(body));
    const QStringList names = {
        QStringLiteral("NewRemoteHost"),     QStringLiteral("NewExternalPort"),
        QStringLiteral("NewProtocol"),       QStringLiteral("NewInternalPort"),
        QStringLiteral("NewInternalClient"), QStringLiteral("NewEnabled"),
        QStringLiteral("NewPortMappingDescription"), QStringLiteral("NewLeaseDuration"),
    };
    QStringList values;
    for (const QString &name : names) {
        const QDomElement element = UPnPXml::child(response, name);
        // All eight arguments must be present; one missing element gives no entry at all, not a
        // partial one.
        if (element.isNull())
            return std::nullopt;
        values.append(element.text());
    }
    PortMappingEntry entry;
    entry.remoteHost = PortMappingEntry::addressFromText(values.at(0).trimmed());
    entry.externalPort = PortMappingEntry::portFromText(values.at(1).trimmed());
    // Protocol, enabled flag and description are passed on without trimming.
    entry.protocol = PortMappingEntry::protocolFromText(values.at(2));
    entry.internalPort = PortMappingEntry::portFromText(values.at(3).trimmed());
    entry.internalClient = PortMappingEntry::addressFromText(values.at(4).trimmed());
    entry.enabled = PortMappingEntry::enabledFromText(values.at(5));
    entry.description = values.at(6);
    // The lease becomes an absolute expiry: a lease of 3600 with now at 100 gives 3700.
    entry.expiry = PortMappingEntry::expiryFor(PortMappingEntry::leaseFromText(values.at(7).trimmed()), now);
    return entry;
}

std::optional<int> UpstreamAnswers::faultCode(const QByteArray &body)
{
    const QDomElement fault = bodyElement(UPnPXml::parse(body));
    const QDomElement code =
        UPnPXml::child(UPnPXml::child(UPnPXml::child(fault, QStringLiteral("detail"))), QStringLiteral("errorCode"));
    bool ok = false;
    const int value = code.text().trimmed().toInt(&ok);
    // The null check alone is not enough: an element with text that is not a number also gives
    // nothing.
    if (code.isNull() || !ok)
        return std::nullopt;
    return value;
}

qint64 UpstreamAnswers::renewalSeconds(const QByteArray &timeout)
{
    // mid(7) skips "Second-": "Second-3600" gives 3600 and a renewal at 3590, while
    // "Second-infinite" fails toInt, gives 0 and falls back to the default grant less the margin.
    const int granted = QString::fromLatin1(timeout).mid(7).toInt();
    return granted >= int(UPnP::kSubscriptionSeconds) ? granted - UPnP::kRenewalMargin
                                                      : UPnP::kSubscriptionSeconds - UPnP::kRenewalMargin;
}
