// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPMonitor: the callback server at which the upstream router delivers its event messages.
#pragma once

#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"
#include "upnp/httpserver.h"

#include <QHostAddress>
#include <QString>

// How this works: the upstream client listens with it on its Internet-side address and
// names it in its SUBSCRIBE (GENA, UDA 1.0 section 4.1.2). Every complete request is
// answered 200 with "Connection: close" and "Server: Tarnwick UPnP" and no body, whatever
// its method, path or headers. The body is read as an event property set (UDA 1.0 section
// 4.2.1): each e:property that holds ExternalIPAddress or PortMappingNumberOfEntries
// replaces the stored value; absent properties keep theirs. changed() follows every
// handled request, also one that carried nothing usable, and the client acts on the stored
// values. The values survive closing and listening again.
class UPnPMonitor : public HttpServer
{
    Q_OBJECT
public:
    struct Values {
        QString externalIPAddress;
        quint16 portMappingNumberOfEntries = 0;
    };

    explicit UPnPMonitor(QObject *parent = nullptr);

    Values values() const { return m_values; }

signals:
    void changed();

public slots:
    void processResponse(HttpRequest request, HttpResponse *response, QHostAddress clientAddress);
    void processResponse(HttpRequest request, HttpResponse *response);

protected:
    HttpConnection *createConnection(qintptr handle) override;

private:
    Values m_values;
};
