// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPServer: the hotspot as a UPnP Internet gateway device on its private network.
#include "upnp/upnpserver.h"

#include "upnp/upnpclient.h"
#include "upnp/upnperrors.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnpserverconnection.h"
#include "upnp/upnptemplates.h"
#include "upnp/upnpxml.h"
#include "upnp/upstreamanswers.h"

namespace {

// Request path to description template.
QString descriptionTemplate(const QString &path)
{
    // Built once on first use; an unknown path gives an empty name, which processResponse takes as
    // not a description.
    static const QHash<QString, QString> paths = {
        {QLatin1String(UPnP::kRootDescriptionPath), QStringLiteral("desc/root")},
        {QLatin1String(UPnP::kLayer3DescriptionPath), QStringLiteral("desc/layer_3_forwarding")},
        {QLatin1String(UPnP::kCommonDescriptionPath), QStringLiteral("desc/wan_common_ifc")},
        {QLatin1String(UPnP::kIpConnectionDescriptionPath), QStringLiteral("desc/wan_ip_conn")},
    };
    return paths.value(path);
}

bool isControlPath(const QString &path)
{
    // Exact comparison, so any other spelling of the path falls through to the event check and
    // then to 404.
    return path == QLatin1String(UPnP::kLayer3ControlPath) || path == QLatin1String(UPnP::kCommonControlPath)
        || path == QLatin1String(UPnP::kIpConnectionControlPath);
}

// Request path to the service whose events it serves; 0 for none.
int eventService(const QString &path)
{
    if (path == QLatin1String(UPnP::kLayer3EventPath))
        return int(UPnP::Service::Layer3Forwarding);
    if (path == QLatin1String(UPnP::kCommonEventPath))
        return int(UPnP::Service::CommonInterface);
    if (path == QLatin1String(UPnP::kIpConnectionEventPath))
        return int(UPnP::Service::IpConnection);
    return 0;
}

} // namespace

UPnPServer::UPnPServer(UPnPClient *client, ARPTable *users, NATService *translator, UpTime *clock, QObject *parent)
    : HttpServer(parent)
    , m_client(client)
    , m_clock(clock)
    , m_table(client, users, translator, clock, this)
    , m_events(clock, [this] { return qMakePair(externalAddress(), m_table.size()); }, this)
    , m_controlTimer(this)
    , m_errorTexts(UPnPErrors::table())
{
    m_controlTimer.setObjectName(QStringLiteral("controlTimer"));
    // Single-shot: controlTimeout() starts it again after each sweep, which lets the interval
    // change from one run to the next.
    m_controlTimer.setSingleShot(true);
    connect(&m_controlTimer, &QTimer::timeout, this, &UPnPServer::controlTimeout);
    // Signal to signal: a change in the table's entries is passed on as this server's own
    // controlEntriesChanged().
    connect(&m_table, &PortMappingTable::entriesChanged, this, &UPnPServer::controlEntriesChanged);
    // A changed mapping count and a changed upstream address both lead to an event message,
    // matching the two values the callback above supplies.
    connect(&m_table, &PortMappingTable::countChanged, this, &UPnPServer::notify);
    if (m_client)
        connect(m_client, &UPnPClient::remoteAddressChanged, this, &UPnPServer::notify);
}

void UPnPServer::setTuning(const UPnPTuning &tuning)
{
    HttpServer::setTuning(tuning);
    m_events.setTuning(tuning);
}

void UPnPServer::setInternetAddress(const QHostAddress &address)
{
    m_internetAddress = address;
    m_table.setInternetAddress(address);
}

QHostAddress UPnPServer::externalAddress() const
{
    // A client connected through its subscription may not know the address yet.
    if (m_client && m_client->isConnected() && !m_client->remoteAddress().isNull())
        return m_client->remoteAddress();
    return m_internetAddress;
}

HttpConnection *UPnPServer::createConnection(qintptr handle)
{
    auto *connection = new UPnPServerConnection(handle, idleMilliseconds(), this);
    // Direct connection: the handler fills the response before the connection's emit returns.
    connect(connection, &HttpConnection::processResponse, this,
            qOverload<HttpRequest, HttpResponse *, QHostAddress>(&UPnPServer::processResponse), Qt::DirectConnection);
    return connection;
}

void UPnPServer::processResponse(HttpRequest request, HttpResponse *response, QHostAddress clientAddress)
{
    response->setHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    response->setHeader(QStringLiteral("Server"), QString::fromLatin1(UPnP::kProductToken));
    const QString path = request.path();
    QDomDocument document;
    int error = 0;
    // Branch order is descriptions, then control, then events; the first match wins, and error
    // stays 0 unless control sets it.
    if (const QString name = descriptionTemplate(path); !name.isEmpty()) {
        document = UPnPTemplates::document(name);
    } else if (isControlPath(path)) {
        document = control(path, request, clientAddress, &error);
    } else if (const int service = eventService(path); service != 0) {
        // The subscriptions write this answer themselves; document stays null, so the body step
        // below is skipped.
        m_events.handle(UPnP::Service(service), request, response, clientAddress);
    } else {
        response->setStatusCode(404);
        response->setReasonPhrase(QStringLiteral("Not Found"));
    }
    // Any UPnP error replaces the answer with 500 and a fault; for example 718 gives the text
    // ConflictInMappingEntry, and a code missing from the table gives empty text.
    if (error != 0) {
        response->setStatusCode(500);
        response->setReasonPhrase(QStringLiteral("Internal Server Error"));
        document = SoapDocuments::fault(error, m_errorTexts.value(error));
    }
    // Null for 404 and for event answers, which then leave here with headers only.
    if (document.isNull())
        return;
    const QByteArray body = UPnPXml::serialise(document);
    response->setBody(body);
    response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
    response->setHeader(QStringLiteral("Content-Type"), QString::fromLatin1(UPnP::kXmlContentType));
}

void UPnPServer::processResponse(HttpRequest request, HttpResponse *response)
{
    processResponse(request, response, QHostAddress());
}

int UPnPServer::addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                        const QHostAddress &internalClient, bool enabled, const QString &description,
                        quint32 leaseDuration)
{
    const PortMappingEntry entry = PortMappingEntry::make(remoteHost, externalPort, protocol, internalPort,
                                                          internalClient, enabled, description);
    // The entry is written as the same SOAP text a device would send, so addMapping() parses the
    // values back like any other request.
    return localRequest(QStringLiteral("AddPortMapping"), SoapDocuments::addPortMapping(entry, leaseDuration));
}

int UPnPServer::removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol)
{
    return localRequest(QStringLiteral("DeletePortMapping"),
                        SoapDocuments::deletePortMapping(remoteHost, externalPort, protocol));
}

// The user's own request goes through the same SOAP handling as a device's, without a
// requester address.
int UPnPServer::localRequest(const QString &action, const QByteArray &body)
{
    // Built as a device's POST to the WANIPConnection control path, where every port mapping
    // action is matched.
    HttpRequest request(QStringLiteral("POST"), QLatin1String(UPnP::kIpConnectionControlPath));
    // The header reads "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" with its
    // quotes, which contains the searched text WANIPConnection:1#AddPortMapping.
    request.setHeader(QStringLiteral("soapaction"),
                      QLatin1Char('"') + QLatin1String(UPnP::kWanIpConnectionUrn) + QLatin1Char('#') + action
                          + QLatin1Char('"'));
    request.setBody(body);
    HttpResponse response(200, QStringLiteral("OK"));
    processResponse(request, &response);
    if (response.statusCode() == 200)
        return 0;
    // A non-200 answer carries a SOAP fault; its code is returned, or 501 when no code can be read
    // from the body.
    return UpstreamAnswers::faultCode(response.body()).value_or(UPnPErrors::ActionFailed);
}

void UPnPServer::startTimers()
{
    m_timersRunning = true;
    m_events.startTimers();
    m_controlTimer.start(tuning().milliseconds(UPnP::kLeaseSweepSeconds));
}

void UPnPServer::reset()
{
    // Cleared before the table is emptied, so a sweep that arrives afterwards does not start the
    // timer again.
    m_timersRunning = false;
    m_controlTimer.stop();
    m_table.clear();
    m_events.reset();
}

void UPnPServer::controlTimeout()
{
    // The sweep runs even after reset(), but the timer is then left stopped.
    const std::optional<qint64> nearest = m_table.sweep();
    if (!m_timersRunning) // a sweep asked for after reset()
        return;
    // Only a next lease 1 to 10 seconds away shortens the wait: nearest 4 waits 4 seconds, while
    // no lease, 0 or 30 wait the full 10.
    const bool soon = nearest && *nearest >= 1 && *nearest <= qint64(UPnP::kLeaseSweepSeconds);
    m_controlTimer.start(tuning().milliseconds(soon ? *nearest : UPnP::kLeaseSweepSeconds));
}

void UPnPServer::subscribe(QString sid)
{
    // This and the slots below pass straight through to the subscriptions.
    m_events.subscribe(sid);
}

void UPnPServer::notify()
{
    m_events.notify();
}

void UPnPServer::managerFinished(QNetworkReply *reply)
{
    m_events.managerFinished(reply);
}

void UPnPServer::managerTimeout()
{
    m_events.managerTimeout();
}

void UPnPServer::eventTimeout()
{
    m_events.eventTimeout();
}
