// SPDX-License-Identifier: GPL-3.0-or-later
// A small upstream router on loopback for the cases a real one cannot be made to produce.
#include "scriptedrouter.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {

// Both sockets bind to port 0 on loopback, so the OS picks free ports and callers must read them
// back through ssdpPort() and httpPort().
const QHostAddress kLoopback(QHostAddress::LocalHost);

// The inner XML is inserted as given, without escaping, so callers must pass a well-formed
// fragment. The envelope carries the encodingStyle attribute next to the namespace.
QString envelope(const QString &inner)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>%1</s:Body>"
                          "</s:Envelope>\r\n")
        .arg(inner);
}

// Callers always pair this with HTTP status 500. soapAnswer uses three codes: 713 for an index
// outside `mappings`, 714 for a delete that matched nothing, and 401 for any other action.
QString fault(int code)
{
    return envelope(QStringLiteral("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                   "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>%1"
                                   "</errorCode><errorDescription>Scripted</errorDescription></UPnPError></detail>"
                                   "</s:Fault>")
                        .arg(code));
}

// The text of the request's argument element (arguments carry no prefix).
QString argument(const HttpRequest &request, const QString &name)
{
    // Parsing is namespace-unaware, so elementsByTagName matches the bare argument name. A body
    // that fails to parse leaves the document empty and gives an empty string. If a name repeats,
    // the first element wins.
    QDomDocument document;
    document.setContent(request.body(), false);
    const QDomNodeList elements = document.elementsByTagName(name);
    return elements.isEmpty() ? QString() : elements.at(0).toElement().text();
}

// The action is whatever follows '#' in SOAPACTION, with quotes removed:
// `"urn:...:1#AddPortMapping"` gives AddPortMapping. A header without '#' gives an empty name,
// which soapAnswer answers with fault 401.
QString actionOf(const HttpRequest &request)
{
    const QString header = request.header(QStringLiteral("soapaction"));
    const int hash = header.indexOf(QLatin1Char('#'));
    return hash < 0 ? QString() : header.mid(hash + 1).remove(QLatin1Char('"'));
}

} // namespace

// Both signals are connected here, but nothing arrives until start() has bound the sockets.
ScriptedRouter::ScriptedRouter()
{
    connect(&m_ssdp, &QUdpSocket::readyRead, this, &ScriptedRouter::searchArrived);
    connect(&m_http, &QTcpServer::newConnection, this, &ScriptedRouter::connectionArrived);
}

// The && short-circuits, so if the UDP bind fails the HTTP listener is never started and the
// result is false.
bool ScriptedRouter::start()
{
    return m_ssdp.bind(kLoopback, 0) && m_http.listen(kLoopback, 0);
}

// The default LOCATION of a search answer is built on this URL, so the client fetches its
// description from this router's HTTP port.
QString ScriptedRouter::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(httpPort());
}

// This is static, so a test can build a variant and assign it to descriptionBody. An empty list
// yields a WANConnectionDevice whose serviceList has no service.
QByteArray ScriptedRouter::description(const QList<QPair<QString, QString>> &services)
{
    QString list;
    for (const auto &service : services)
        list += QStringLiteral("<service><serviceType>urn:schemas-upnp-org:service:%1:1</serviceType>"
                               "<serviceId>urn:upnp-org:serviceId:%1</serviceId><SCPDURL>/%2.xml</SCPDURL>"
                               "<controlURL>/ctl/%2</controlURL><eventSubURL>/evt/%2</eventSubURL></service>")
                    .arg(service.first, service.second);
    // The fixed part nests root device, WANDevice and WANConnectionDevice, and only the innermost
    // serviceList varies. The outer Layer3Forwarding and WANCommonInterfaceConfig services have
    // control and event URLs but no SCPDURL.
    return QStringLiteral(
               "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
               "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
               "</deviceType><friendlyName>Scripted Router</friendlyName><UDN>uuid:0</UDN><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><controlURL>/ctl/L3F"
               "</controlURL><eventSubURL>/evt/L3F</eventSubURL></service></serviceList><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><friendlyName>WAN</friendlyName>"
               "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
               "</serviceType><controlURL>/ctl/Cmn</controlURL><eventSubURL>/evt/Cmn</eventSubURL></service>"
               "</serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
               "</deviceType><serviceList>%1</serviceList></device></deviceList></device></deviceList></device>"
               "</root>\n")
        .arg(list)
        .toUtf8();
}

// Each datagram is recorded in `searches` before answerSearch is checked, so a test can see a
// search it chose to leave unanswered.
void ScriptedRouter::searchArrived()
{
    while (m_ssdp.hasPendingDatagrams()) {
        // Sizing the buffer from pendingDatagramSize lets readDatagram take the whole datagram in
        // one read.
        QByteArray datagram(int(m_ssdp.pendingDatagramSize()), '\0');
        QHostAddress sender;
        quint16 port = 0;
        m_ssdp.readDatagram(datagram.data(), datagram.size(), &sender, &port);
        searches.append(datagram);
        if (!answerSearch)
            continue;
        // The answer goes unicast back to the sender's address and port. Its ST is fixed whatever
        // the search asked for.
        const QString where = location.isEmpty() ? base() + QStringLiteral("/rootDesc.xml") : location;
        const QByteArray answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                                  "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: "
            + where.toUtf8() + "\r\n\r\n";
        m_ssdp.writeDatagram(answer, sender, port);
    }
}

// A request may arrive over several readyRead signals, so each connection keeps its own buffer and
// reparses it until HttpRequest reports the headers and a complete body.
void ScriptedRouter::connectionArrived()
{
    while (QTcpSocket *socket = m_http.nextPendingConnection()) {
        // A shared_ptr lets the lambda's copies share one buffer. It is freed when the socket, the
        // sender, is destroyed and the connection goes with it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const HttpRequest request(*buffer);
            if (!request.hasHeaders() || !request.isComplete())
                return;
            buffer->clear();
            // The request is recorded before serve runs, so requests held by `silent` still show
            // up in `requests` and trigger onRequest.
            requests.append(request);
            serve(socket, request);
            if (onRequest)
                onRequest();
        });
        // Sockets from nextPendingConnection are children of the server. deleteLater on disconnect
        // frees them once reply() has closed them, or when the peer closes a held one.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Order matters here. `silent` is checked first, so a silenced action, or "SUBSCRIBE", leaves the
// connection open with no answer at all. Any GET, whatever its path, gets descriptionBody.
void ScriptedRouter::serve(QTcpSocket *socket, const HttpRequest &request)
{
    // SUBSCRIBE carries no SOAPACTION, so it is keyed by its method name to let `silent` name it.
    const QString action = request.method() == QLatin1String("SUBSCRIBE") ? QStringLiteral("SUBSCRIBE")
                                                                            : actionOf(request);
    if (silent.contains(action)) {
        // Nothing ever writes to a held socket. It stays open until the client gives up and
        // disconnects.
        m_held.append(socket);
        return;
    }
    if (request.method() == QLatin1String("GET")) {
        reply(socket, 200, descriptionBody);
        return;
    }
    if (request.method() == QLatin1String("SUBSCRIBE")) {
        // A renewal is recognised by its SID header. refuseSubscription refuses both first
        // subscriptions and renewals; refuseRenewal refuses only renewals.
        const bool renewal = request.hasHeader(QStringLiteral("sid"));
        if ((renewal && refuseRenewal) || refuseSubscription) {
            reply(socket, 412, QByteArray());
            return;
        }
        // A renewal gets the SID it sent echoed back. New subscriptions are numbered from 1,
        // giving uuid:scripted-1, then -2 and so on.
        const QByteArray sid = renewal ? request.header(QStringLiteral("sid")).toLatin1()
                                       : "uuid:scripted-" + QByteArray::number(++m_sidCounter);
        // grantedTimeout is sent verbatim, without validation, so a test can grant any value,
        // including a malformed one.
        reply(socket, 200, QByteArray(), "SID: " + sid + "\r\nTimeout: " + grantedTimeout + "\r\n");
        return;
    }
    int status = 200;
    // The padding goes after the envelope, so it grows the body and its Content-Length without
    // changing the XML. For example, padding 4096 adds 4096 spaces. soapAnswer may have set status
    // to 500 by this point.
    const QByteArray body = soapAnswer(action, request, &status) + QByteArray(padding, ' ');
    // A delayed reply runs on a timer whose context is the socket, so if the socket is destroyed
    // first the reply is dropped. Status and body are captured by value.
    if (delayMs > 0)
        QTimer::singleShot(delayMs, socket, [socket, status, body] { reply(socket, status, body); });
    else
        reply(socket, status, body);
}

// Every action is answered in the WANIPConnection namespace, whichever control URL it was posted
// to. *status is touched only when a fault is returned.
QByteArray ScriptedRouter::soapAnswer(const QString &action, const HttpRequest &request, int *status)
{
    const QString response = QStringLiteral("<u:%1Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">")
                                 .arg(action);
    const QString end = QStringLiteral("</u:%1Response>").arg(action);
    if (action == QLatin1String("GetExternalIPAddress"))
        return envelope(response + QStringLiteral("<NewExternalIPAddress>%1</NewExternalIPAddress>").arg(externalAddress)
                        + end)
            .toUtf8();
    // A missing or non-numeric index becomes 0 through toInt and returns the first entry. Asking
    // one past the last entry returns fault 713, which marks the end of the table.
    if (action == QLatin1String("GetGenericPortMappingEntry")) {
        const int index = argument(request, QStringLiteral("NewPortMappingIndex")).toInt();
        if (index < 0 || index >= mappings.size()) {
            *status = 500;
            return fault(713).toUtf8();
        }
        const Mapping &m = mappings.at(index);
        // The three-argument arg() fills %5, %6 and %7 in a single pass, so a description
        // containing something like "%8" is not substituted again.
        return envelope(response
                        + QStringLiteral("<NewRemoteHost>%1</NewRemoteHost><NewExternalPort>%2</NewExternalPort>"
                                         "<NewProtocol>%3</NewProtocol><NewInternalPort>%4</NewInternalPort>"
                                         "<NewInternalClient>%5</NewInternalClient><NewEnabled>%6</NewEnabled>"
                                         "<NewPortMappingDescription>%7</NewPortMappingDescription>"
                                         "<NewLeaseDuration>%8</NewLeaseDuration>")
                              .arg(m.remoteHost)
                              .arg(m.externalPort)
                              .arg(m.protocol)
                              .arg(m.internalPort)
                              .arg(m.internalClient, m.enabled, m.description)
                              .arg(m.lease)
                        + end)
            .toUtf8();
    }
    // This check comes before the recording branch, so while addError is set, no mapping is
    // stored.
    if (action == QLatin1String("AddPortMapping") && addError != 0) {
        *status = 500;
        return fault(addError).toUtf8();
    }
    // Arguments are stored as given, with no validation or duplicate check. Adding the same
    // external port and protocol twice appends two entries.
    if (action == QLatin1String("AddPortMapping")) {
        Mapping m;
        m.remoteHost = argument(request, QStringLiteral("NewRemoteHost"));
        m.externalPort = argument(request, QStringLiteral("NewExternalPort")).toInt();
        m.protocol = argument(request, QStringLiteral("NewProtocol"));
        m.internalPort = argument(request, QStringLiteral("NewInternalPort")).toInt();
        m.internalClient = argument(request, QStringLiteral("NewInternalClient"));
        m.enabled = argument(request, QStringLiteral("NewEnabled"));
        m.description = argument(request, QStringLiteral("NewPortMappingDescription"));
        m.lease = argument(request, QStringLiteral("NewLeaseDuration")).toInt();
        mappings.append(m);
        return envelope(response + end).toUtf8();
    }
    // Only the first entry matching both external port and protocol is removed. The remote host in
    // the request is ignored.
    if (action == QLatin1String("DeletePortMapping")) {
        const int port = argument(request, QStringLiteral("NewExternalPort")).toInt();
        const QString protocol = argument(request, QStringLiteral("NewProtocol"));
        for (int i = 0; i < mappings.size(); ++i) {
            if (mappings.at(i).externalPort == port && mappings.at(i).protocol == protocol) {
                mappings.removeAt(i);
                return envelope(response + end).toUtf8();
            }
        }
        *status = 500;
        return fault(714).toUtf8();
    }
    *status = 500;
    // This catches every other action, including the empty name produced when SOAPACTION has no
    // '#'.
    return fault(401).toUtf8();
}

// Each connection carries exactly one response: Connection: close is sent, and disconnectFromHost
// closes the socket once the written bytes have gone out. Only 200 and 412 get their own reason
// phrase; any other status reads "Internal Server Error".
void ScriptedRouter::reply(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &headers)
{
    const QByteArray reason = status == 200 ? "OK" : status == 412 ? "Precondition Failed" : "Internal Server Error";
    // Extra headers are inserted unchanged, so each one must end with CRLF, as serve's SID and
    // Timeout lines do.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: text/xml\r\n"
                  + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                  + body);
    socket->disconnectFromHost();
}

// The SID is fixed to uuid:scripted-1, the first SID this router grants, so an event goes out as
// that subscription whatever the callback.
QByteArray ScriptedRouter::sendEvent(const QUrl &callback, const QList<QPair<QString, QString>> &properties, int seq)
{
    QString body = QStringLiteral("<?xml version=\"1.0\"?>\r\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">");
    for (const auto &property : properties)
        body += QStringLiteral("<e:property><%1>%2</%1></e:property>").arg(property.first, property.second);
    body += QStringLiteral("</e:propertyset>\r\n");
    const QByteArray bytes = body.toUtf8();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(callback.host()), quint16(callback.port()));
    // If no connection is made within a second, the result is empty.
    if (!socket.waitForConnected(1000))
        return QByteArray();
    socket.write("NOTIFY " + callback.path().toUtf8() + " HTTP/1.1\r\nHOST: " + callback.authority().toUtf8()
                 + "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: "
                   "uuid:scripted-1\r\nSEQ: "
                 + QByteArray::number(seq) + "\r\nCONTENT-LENGTH: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes);
    // The monitor lives in this thread: let it read and answer while we wait.
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // The loop stops as soon as the header terminator arrives, so the result holds the status line
    // and headers, and any body only if it came in the same read.
    while (clock.elapsed() < 1000 && !answer.contains("\r\n\r\n")) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answer += socket.readAll();
    }
    return answer;
}

// Only POSTs count, so GET and SUBSCRIBE requests leave no name. A POST without '#' in SOAPACTION
// adds an empty string.
QStringList ScriptedRouter::actions() const
{
    QStringList names;
    for (const HttpRequest &request : requests)
        if (request.method() == QLatin1String("POST"))
            names.append(actionOf(request));
    return names;
}

// Requests are filtered by action name, not by method. A non-numeric index is recorded as 0.
QList<int> ScriptedRouter::indices() const
{
    QList<int> found;
    for (const HttpRequest &request : requests)
        if (actionOf(request) == QLatin1String("GetGenericPortMappingEntry"))
            found.append(argument(request, QStringLiteral("NewPortMappingIndex")).toInt());
    return found;
}

// Both first subscriptions and renewals are listed. Only renewals carry a SID header.
QList<HttpRequest> ScriptedRouter::subscriptions() const
{
    QList<HttpRequest> found;
    for (const HttpRequest &request : requests)
        if (request.method() == QLatin1String("SUBSCRIBE"))
            found.append(request);
    return found;
}
