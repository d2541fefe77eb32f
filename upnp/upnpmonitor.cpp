// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPMonitor: the callback server at which the upstream router delivers its event messages.
#include "upnp/upnpmonitor.h"

#include "upnp/upnpmonitorconnection.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnpxml.h"

UPnPMonitor::UPnPMonitor(QObject *parent)
    : HttpServer(parent)
{
}

HttpConnection *UPnPMonitor::createConnection(qintptr handle)
{
    // Each accepted socket gets its own connection object, parented to the monitor and given the
    // server's idle limit in milliseconds.
    auto *connection = new UPnPMonitorConnection(handle, idleMilliseconds(), this);
    // A direct connection runs the handler inside the connection's emit, so the response object is
    // filled before the emit returns.
    connect(connection, &HttpConnection::processResponse, this,
            qOverload<HttpRequest, HttpResponse *, QHostAddress>(&UPnPMonitor::processResponse),
            Qt::DirectConnection);
    return connection;
}

void UPnPMonitor::processResponse(HttpRequest request, HttpResponse *response, QHostAddress)
{
    response->setHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    response->setHeader(QStringLiteral("Server"), QString::fromLatin1(UPnP::kProductToken));
    const QDomDocument document = UPnPXml::parse(request.body());
    // Walks the children of the root element, one per property; a body that fails to parse gives a
    // null document, the loop never runs and the stored values stay as they were.
    for (QDomNode property = document.documentElement().firstChild(); !property.isNull();
         property = property.nextSibling()) {
        const QDomElement address = UPnPXml::child(property, QStringLiteral("ExternalIPAddress"));
        if (!address.isNull())
            m_values.externalIPAddress = address.text();
        const QDomElement count = UPnPXml::child(property, QStringLiteral("PortMappingNumberOfEntries"));
        if (!count.isNull()) {
            bool ok = false;
            const ushort value = count.text().toUShort(&ok);
            // Text that is not a number from 0 to 65535, such as "abc" or "70000", stores 0 rather
            // than keeping the old count.
            m_values.portMappingNumberOfEntries = ok ? value : 0;
        }
    }
    emit changed();
}

void UPnPMonitor::processResponse(HttpRequest request, HttpResponse *response)
{
    // The two-argument form passes a null address, which this handler does not use.
    processResponse(request, response, QHostAddress());
}
