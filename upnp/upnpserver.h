// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPServer: the hotspot as a UPnP Internet gateway device on its private network.
#pragma once

#include "upnp/eventsubscriptions.h"
#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"
#include "upnp/httpserver.h"
#include "upnp/portmappingtable.h"
#include "upnp/soapdocuments.h"

#include <QDomDocument>
#include <QHash>
#include <QHostAddress>
#include <QTimer>

class ARPTable;
class NATService;
class UPnPClient;
class UpTime;

// How this works
//
// One request per connection (HttpConnection). processResponse() answers by exact path:
//   /desc/root, /desc/layer_3_forwarding, /desc/wan_common_ifc, /desc/wan_ip_conn
//       the description templates (UDA 1.0 section 2), written out again;
//   /control/layer_3_forwarding, /control/wan_common_ifc, /control/wan_ip_conn
//       SOAP actions (UDA 1.0 section 3.2), chosen by a substring of SOAPAction;
//   /event/layer_3_forwarding, /event/wan_common_ifc, /event/wan_ip_conn
//       GENA subscriptions (EventSubscriptions);
//   anything else 404. Every answer carries "Connection: close" and "Server: Tarnwick
//   UPnP"; a document goes as UTF-8 XML with Content-Length and Content-Type. A UPnP error
//   turns the answer into 500 with a SOAP fault: 401 for an unknown action or a missing
//   SOAPAction, 402 for a missing action element or argument (malformed XML included).
//
// The port mapping rules are PortMappingTable's; a device's requests name it as the
// requester, the user's own requests (addPort(), removePort(): the same SOAP request built
// here) name nobody. Timers, in uptime seconds: the lease sweep at least every 10 seconds
// (aimed at the next lease when that is nearer), event message deadlines and the
// subscription sweep. reset() empties the table through the delete rule, forgets the
// subscribers and stops the timers.
class UPnPServer : public HttpServer
{
    Q_OBJECT
public:
    UPnPServer(UPnPClient *client, ARPTable *users, NATService *translator, UpTime *clock,
               QObject *parent = nullptr);

    void setTuning(const UPnPTuning &tuning);
    void setInternetAddress(const QHostAddress &address);
    QHostAddress internetAddress() const { return m_internetAddress; }
    // The external address devices are told: the upstream router's when its client is
    // connected and knows it, else our own Internet-side address.
    QHostAddress externalAddress() const;

    void startTimers();
    void reset();
    QList<PortMappingEntry> controlEntries() const { return m_table.entries(); }
    const EventSubscriptions &subscriptions() const { return m_events; }

signals:
    void controlEntriesChanged();

public slots:
    int addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                const QHostAddress &internalClient, bool enabled, const QString &description,
                quint32 leaseDuration);
    int removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol);
    void processResponse(HttpRequest request, HttpResponse *response, QHostAddress clientAddress);
    void processResponse(HttpRequest request, HttpResponse *response);
    void subscribe(QString sid);
    void notify();
    void managerFinished(QNetworkReply *reply);
    void managerTimeout();
    void controlTimeout();
    void eventTimeout();

protected:
    HttpConnection *createConnection(qintptr handle) override;

private:
    struct Outcome {
        int error = 0;
        SoapDocuments::Arguments out;
    };

    // upnpservercontrol.cpp: the SOAP actions.
    QDomDocument control(const QString &path, const HttpRequest &request, const QHostAddress &requester, int *error);
    Outcome run(const QString &action, const QHash<QString, QString> &in, const QHostAddress &requester);
    Outcome genericEntry(const QString &index) const;
    Outcome specificEntry(const QHash<QString, QString> &in) const;
    Outcome addMapping(const QHash<QString, QString> &in, const QHostAddress &requester);
    Outcome deleteMapping(const QHash<QString, QString> &in, const QHostAddress &requester);
    int localRequest(const QString &action, const QByteArray &body);

    UPnPClient *m_client;
    UpTime *m_clock;
    QHostAddress m_internetAddress;
    PortMappingTable m_table;
    EventSubscriptions m_events;
    QTimer m_controlTimer;
    bool m_timersRunning = false; // between startTimers() and reset()
    QHash<int, QString> m_errorTexts;
};
