// SPDX-License-Identifier: GPL-3.0-or-later
// The hotspot's UPnP gateway end to end, in router mode with forwarding on: real devices
// (miniupnpc's upnpc, curl) behind it, a real upstream router (miniupnpd) in front of it.
// Topology and addresses: upnplab.h.
#include "upnplab.h"

#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray token(const char *what)
{
    return what + QByteArray("-") + QByteArray::number(QRandomGenerator::global()->generate());
}

// A device's small GENA subscriber: records every event message and answers 200.
class Subscriber
{
public:
    explicit Subscriber(std::unique_ptr<QTcpServer> server)
        : m_server(std::move(server))
    {
        if (!m_server)
            return;
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const HttpRequest request(*buffer);
                    if (!request.hasHeaders() || !request.isComplete())
                        return;
                    messages.append(request);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool isValid() const { return m_server && m_server->isListening(); }
    QString callback() const
    {
        return QStringLiteral("<http://%1:%2/gena>").arg(m_server->serverAddress().toString()).arg(m_server->serverPort());
    }
    void close() { m_server->close(); }

    QList<HttpRequest> messages;

private:
    std::unique_ptr<QTcpServer> m_server;
};

QString element(const QByteArray &body, const QString &name)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<%1>([^<]*)</%1>").arg(name)).match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(missing)");
}

} // namespace

class TestUPnPGatewayEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void upstreamRouterIsReported();
    void deviceFindsTheGatewayByItsSearch();
    void searchesAreAnsweredOnThePrivateSideOnly_data();
    void searchesAreAnsweredOnThePrivateSideOnly();
    void mappingCarriesTrafficFromTheInternetSide();
    void connectionCrossesBothTranslations();
    void routerMappingReachesOurCopyByItsEvents();
    void deletedMappingClosesThePort();
    void mappingForAnotherClientIsRefusedHere();
    void leaseOfThirtySecondsLapses();
    void eventSubscription();
    void stopDeletesTheMirrorsUpstream();

private:
    HttpResponse gena(const QString &host, const QStringList &headers);
    bool addMapping(const QString &host, const QByteArray &client, int internal, int external,
                    const QString &description, int lease = 0);

    std::unique_ptr<UPnPLab> m_upnp;
    QByteArray m_phone;
    QByteArray m_laptop;
    int m_gatewayPort = 0; // the gateway server's port, from the device's search
};

void TestUPnPGatewayEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_upnp = std::make_unique<UPnPLab>();
    QVERIFY(m_upnp->build());
    QVERIFY(m_upnp->startRouter());
    QVERIFY2(m_upnp->startRunner(), m_upnp->runner().output().constData());
    m_phone = m_upnp->lease(m_upnp->phone, "phone1");
    m_laptop = m_upnp->lease(m_upnp->laptop, "laptop1");
    QVERIFY(!m_phone.isEmpty() && !m_laptop.isEmpty());
    // The users the gateway accepts mappings for.
    QVERIFY2(m_upnp->runner().waitFor("user " + m_laptop + " 02:00:00:51:00:02 laptop1", 10000) >= 0,
             m_upnp->runner().output().constData());
    QVERIFY2(m_upnp->runner().waitFor("user " + m_phone + " 02:00:00:51:00:01 phone1", 10000) >= 0,
             m_upnp->runner().output().constData());
    QVERIFY(m_upnp->startEchoServer(m_upnp->phone, 8000));
}

void TestUPnPGatewayEndToEnd::cleanupTestCase()
{
    m_upnp.reset();
}

bool TestUPnPGatewayEndToEnd::addMapping(const QString &host, const QByteArray &client, int internal, int external,
                                         const QString &description, int lease)
{
    QStringList arguments{"-e", description, "-a", QString::fromLatin1(client), QString::number(internal),
                          QString::number(external), "TCP"};
    if (lease > 0)
        arguments << QString::number(lease);
    const Lab::Result added = m_upnp->upnpc(host, arguments);
    return added.out.contains("is redirected to internal " + client + ':' + QByteArray::number(internal));
}

// The hotspot's client finds miniupnpd on the Internet side and names it, once.
void TestUPnPGatewayEndToEnd::upstreamRouterIsReported()
{
    const QByteArray line = "upstream " + UPnPLab::kRouterExternal.toLatin1() + " Lab Router";
    QVERIFY2(m_upnp->runner().waitFor(line, 20000, m_upnp->started) >= 0, m_upnp->runner().output().constData());
    QCOMPARE(m_upnp->runner().count(line), 1);
}

// upnpc finds us by SSDP from the phone and reads the status and the upstream router's
// external address (forwarding on: the router's, not ours).
void TestUPnPGatewayEndToEnd::deviceFindsTheGatewayByItsSearch()
{
    const Lab::Result status = m_upnp->upnpc(m_upnp->phone, {"-s"});
    const QString out = QString::fromUtf8(status.out);
    const QRegularExpressionMatch desc =
        QRegularExpression(QStringLiteral("desc: http://192\\.168\\.51\\.1:(\\d+)/desc/root")).match(out);
    QVERIFY2(desc.hasMatch(), status.out.constData());
    m_gatewayPort = desc.captured(1).toInt();
    QVERIFY2(out.contains(QStringLiteral("Found valid IGD : http://192.168.51.1:%1/control/wan_ip_conn").arg(m_gatewayPort)),
             status.out.constData());
    QVERIFY2(out.contains("Local LAN ip address : " + QString::fromLatin1(m_phone)), status.out.constData());
    QVERIFY2(out.contains("Connection Type : IP_Routed"), status.out.constData());
    QVERIFY2(out.contains("Status : Connected"), status.out.constData());
    QVERIFY2(out.contains("ExternalIPAddress = " + UPnPLab::kRouterExternal), status.out.constData());
}

void TestUPnPGatewayEndToEnd::searchesAreAnsweredOnThePrivateSideOnly_data()
{
    QTest::addColumn<bool>("privateSide");
    QTest::addColumn<QString>("destination");
    QTest::newRow("from the phone") << true << "239.255.255.250";
    QTest::newRow("from the router's LAN, the hotspot's Internet side") << false << "239.255.255.250";
    QTest::newRow("from the router's LAN to the public address") << false << UPnPLab::kHotspotPublic;
}

// An ssdp:all search sent to the group: the phone gets our eight answers, each pointing at
// the gateway address; the same search on the Internet side, to the group or straight to
// port 1900 of the public address, gets none of ours.
void TestUPnPGatewayEndToEnd::searchesAreAnsweredOnThePrivateSideOnly()
{
    QFETCH(bool, privateSide);
    QFETCH(QString, destination);
    const QString host = privateSide ? m_upnp->phone : m_upnp->router;
    const QString local = privateSide ? QString::fromLatin1(m_phone) : UPnPLab::kRouterLan;
    QVERIFY(m_upnp->lab().enter(host));
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_upnp->lab().leave();
    QVERIFY(fd >= 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(QHostAddress(local).toIPv4Address());
    in_addr outgoing{};
    outgoing.s_addr = from.sin_addr.s_addr;
    QVERIFY(bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0);
    QVERIFY(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0);
    const QByteArray search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                              "MX: 1\r\nST: ssdp:all\r\n\r\n";
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    group.sin_addr.s_addr = htonl(QHostAddress(destination).toIPv4Address());
    QCOMPARE(sendto(fd, search.constData(), size_t(search.size()), 0, reinterpret_cast<const sockaddr *>(&group),
                    sizeof group),
             ssize_t(search.size()));
    QStringList ours;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 2500) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1)
            continue;
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        const HttpResponse answer(QByteArray(buffer, int(qMax<ssize_t>(n, 0))));
        if (answer.header("location").contains(UPnPLab::kGateway))
            ours << answer.header("st");
    }
    ::close(fd);
    if (!privateSide) {
        QCOMPARE(ours, QStringList{});
        return;
    }
    QCOMPARE(ours.size(), 8);
    QVERIFY(ours.contains("urn:schemas-upnp-org:service:WANPPPConnection:1"));
    QVERIFY(ours.contains("upnp:rootdevice"));
}

// Added by the phone for itself, listed, mirrored upstream, and carrying a request from the
// Internet side to the phone's server and its answer back.
void TestUPnPGatewayEndToEnd::mappingCarriesTrafficFromTheInternetSide()
{
    QVERIFY(addMapping(m_upnp->phone, m_phone, 8000, 18000, "web"));
    const QByteArray line = "port 18000/TCP " + m_phone + ":8000 web";
    QVERIFY2(m_upnp->runner().waitFor(line, 5000, m_upnp->started) >= 0, m_upnp->runner().output().constData());

    const Lab::Result listed = m_upnp->upnpc(m_upnp->phone, {"-l"});
    QVERIFY2(QRegularExpression(QStringLiteral("\\d+ TCP\\s+18000->%1:8000\\s+'web'").arg(QString::fromLatin1(m_phone)))
                 .match(QString::fromUtf8(listed.out))
                 .hasMatch(),
             listed.out.constData());
    QVERIFY2(m_upnp->routerMappings().contains("TCP 18000->198.51.100.2:18000 'Tarnwick (web)'"),
             qPrintable(m_upnp->routerMappings().join('\n')));

    const QByteArray sent = token("from-the-internet");
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, 18000, sent),
             UPnPLab::kInternet.toLatin1() + ' ' + sent);
}

// From beyond the router to its WAN address: miniupnpd's translation, then ours.
void TestUPnPGatewayEndToEnd::connectionCrossesBothTranslations()
{
    const QByteArray sent = token("through-both");
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kRouterWan, 18000, sent), UPnPLab::kInternet.toLatin1() + ' ' + sent);
}

// A mapping added at the router by another of its devices: the router's event makes our
// client read the router's table again (the copy is shown only in bridge mode, where the
// port lines come from it; here the router's log shows the walk that follows the event).
void TestUPnPGatewayEndToEnd::routerMappingReachesOurCopyByItsEvents()
{
    ProcessLines &router = m_upnp->miniupnpd();
    router.read();
    const int from = router.seen().size();
    const Lab::Result added = m_upnp->upnpc(m_upnp->router, {"-e", "direct", "-a", UPnPLab::kRouterLan, "9000", "19000", "UDP"},
                                            QStringLiteral("http://%1:5000/rootDesc.xml").arg(UPnPLab::kRouterLan));
    QVERIFY2(added.out.contains("is redirected to internal"), added.out.constData());
    const QByteArray event = "sending event notify message to " + UPnPLab::kHotspotPublic.toLatin1() + ':';
    QTRY_VERIFY_WITH_TIMEOUT((router.read(), router.seen().indexOf(event, from) >= 0), 10000);
    const int notified = router.seen().indexOf(event, from);
    // The event counts the mirror of 18000 and the new one: our client reads indices 0 and 1.
    QTRY_VERIFY_WITH_TIMEOUT((router.read(), router.seen().indexOf("GetGenericPortMappingEntry: index=1", notified) >= 0),
                             10000);
    QVERIFY(router.seen().indexOf("GetGenericPortMappingEntry: index=0", notified) >= 0);
    QVERIFY(m_upnp->upnpc(m_upnp->router, {"-d", "19000", "UDP"}, QStringLiteral("http://%1:5000/rootDesc.xml").arg(UPnPLab::kRouterLan))
                .out.contains("returned : 0"));
}

void TestUPnPGatewayEndToEnd::deletedMappingClosesThePort()
{
    const Lab::Result deleted = m_upnp->upnpc(m_upnp->phone, {"-d", "18000", "TCP"});
    QVERIFY2(deleted.out.contains("UPNP_DeletePortMapping() returned : 0"), deleted.out.constData());
    QVERIFY2(m_upnp->runner().waitFor("port 18000/TCP gone", 5000, m_upnp->started) >= 0,
             m_upnp->runner().output().constData());
    QVERIFY(!m_upnp->routerMappings().join('\n').contains("18000"));
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, 18000, token("closed"), 3), QByteArray());
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kRouterWan, 18000, token("closed"), 3), QByteArray());
}

// The phone asks for the laptop's address: refused with 718 before anything goes upstream.
void TestUPnPGatewayEndToEnd::mappingForAnotherClientIsRefusedHere()
{
    const int before = m_upnp->runner().output().size();
    const Lab::Result added =
        m_upnp->upnpc(m_upnp->phone, {"-a", QString::fromLatin1(m_laptop), "8001", "18001", "TCP"});
    QVERIFY2(added.out.contains("failed with code 718"), added.out.constData());
    QVERIFY(!m_upnp->routerMappings().join('\n').contains("18001"));
    QVERIFY(!m_upnp->runner().output().mid(before).contains("port 18001"));
    m_upnp->miniupnpd().read();
    QVERIFY(m_upnp->miniupnpd().seen().count("AddPortMapping: ext port 18001") == 0);
}

// Gone about 30 seconds later, and from the address translation too: the port no longer
// leads to the phone.
void TestUPnPGatewayEndToEnd::leaseOfThirtySecondsLapses()
{
    QVERIFY(addMapping(m_upnp->phone, m_phone, 8000, 18002, "short", 30));
    QElapsedTimer elapsed;
    elapsed.start();
    const int from = m_upnp->runner().waitFor("port 18002/TCP " + m_phone + ":8000 short", 5000, m_upnp->started);
    QVERIFY2(from >= 0, m_upnp->runner().output().constData());
    const QByteArray sent = token("leased");
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, 18002, sent), UPnPLab::kInternet.toLatin1() + ' ' + sent);

    QVERIFY2(m_upnp->runner().waitFor("port 18002/TCP gone", 45000, from) >= 0, m_upnp->runner().output().constData());
    qInfo("the 30-second lease lapsed after %lld ms", elapsed.elapsed());
    QVERIFY(elapsed.elapsed() >= 27000 && elapsed.elapsed() <= 42000);
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, 18002, token("lapsed"), 3), QByteArray());
}

// SUBSCRIBE as curl sends it from a device; the answer as received.
HttpResponse TestUPnPGatewayEndToEnd::gena(const QString &host, const QStringList &headers)
{
    QStringList command{"curl", "-sS", "-i", "--max-time", "5", "-X", "SUBSCRIBE"};
    for (const QString &header : headers)
        command << "-H" << header;
    command << QStringLiteral("http://192.168.51.1:%1/event/wan_ip_conn").arg(m_gatewayPort);
    return HttpResponse(m_upnp->run(host, command).out);
}

void TestUPnPGatewayEndToEnd::eventSubscription()
{
    QVERIFY(m_gatewayPort > 0);
    Subscriber subscriber(listenIn(m_upnp->lab(), m_upnp->phone, QString::fromLatin1(m_phone)));
    QVERIFY(subscriber.isValid());

    // SEQ 0 with the external address and the count.
    const HttpResponse granted = gena(m_upnp->phone, {"CALLBACK: " + subscriber.callback(), "NT: upnp:event",
                                                      "TIMEOUT: Second-300"});
    QCOMPARE(granted.statusCode(), 200);
    const QString sid = granted.header("sid");
    QVERIFY2(QRegularExpression(QStringLiteral("^uuid:[0-9a-f-]{36}$")).match(sid).hasMatch(), qPrintable(sid));
    QCOMPARE(granted.header("timeout"), QStringLiteral("Second-1800"));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messages.size(), 1, 5000);
    QCOMPARE(subscriber.messages.at(0).header("sid"), sid);
    QCOMPARE(subscriber.messages.at(0).header("seq"), QStringLiteral("0"));
    QCOMPARE(element(subscriber.messages.at(0).body(), "ExternalIPAddress"), UPnPLab::kRouterExternal);
    QCOMPARE(element(subscriber.messages.at(0).body(), "PortMappingNumberOfEntries"), QStringLiteral("0"));

    // An addition: SEQ 1 with the new count.
    QVERIFY(addMapping(m_upnp->phone, m_phone, 8000, 18003, "evented"));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messages.size(), 2, 5000);
    QCOMPARE(subscriber.messages.at(1).header("seq"), QStringLiteral("1"));
    QCOMPARE(element(subscriber.messages.at(1).body(), "PortMappingNumberOfEntries"), QStringLiteral("1"));

    // Renewal keeps the SID.
    const HttpResponse renewed = gena(m_upnp->phone, {"SID: " + sid, "TIMEOUT: Second-1800"});
    QCOMPARE(renewed.statusCode(), 200);
    QCOMPARE(renewed.header("sid"), sid);

    // Refused: an unknown SID, neither SID nor CALLBACK, a callback at the laptop.
    QCOMPARE(gena(m_upnp->phone, {"SID: uuid:00000000-0000-0000-0000-000000000000"}).statusCode(), 412);
    QCOMPARE(gena(m_upnp->phone, {"NT: upnp:event"}).statusCode(), 412);
    const QString third = QStringLiteral("CALLBACK: <http://%1:8000/cgi-bin/echo>").arg(QString::fromLatin1(m_laptop));
    QCOMPARE(gena(m_upnp->phone, {third, "NT: upnp:event"}).statusCode(), 412);

    // The subscriber stops answering: the next message fails and the subscription is gone.
    subscriber.close();
    QVERIFY(m_upnp->upnpc(m_upnp->phone, {"-d", "18003", "TCP"}).out.contains("returned : 0"));
    QTRY_COMPARE_WITH_TIMEOUT(gena(m_upnp->phone, {"SID: " + sid}).statusCode(), 412, 10000);
    QCOMPARE(subscriber.messages.size(), 2);
}

// Stopping sharing deletes every mirror on the router (and every static mapping with the
// table); the port lines report each mapping gone before the runner stops.
void TestUPnPGatewayEndToEnd::stopDeletesTheMirrorsUpstream()
{
    QVERIFY(addMapping(m_upnp->phone, m_phone, 8000, 18010, "one"));
    QVERIFY(addMapping(m_upnp->laptop, m_laptop, 8000, 18011, "two"));
    const QStringList before = m_upnp->routerMappings();
    QVERIFY2(before.contains("TCP 18010->198.51.100.2:18010 'Tarnwick (one)'") &&
                 before.contains("TCP 18011->198.51.100.2:18011 'Tarnwick (two)'"),
             qPrintable(before.join('\n')));

    QVERIFY2(m_upnp->runner().stop(20000), m_upnp->runner().output().constData());
    const QByteArray &output = m_upnp->runner().output();
    const int stopping = output.lastIndexOf("state Stopping\n");
    QVERIFY(stopping >= 0);
    const QByteArray tail = output.mid(stopping);
    QVERIFY2(tail.contains("port 18010/TCP gone\n") && tail.contains("port 18011/TCP gone\n"), tail.constData());
    QVERIFY(tail.indexOf("port 18011/TCP gone") < tail.indexOf("state Stopped"));
    const QStringList after = m_upnp->routerMappings();
    QVERIFY2(!after.join('\n').contains("Tarnwick"), qPrintable(after.join('\n')));
}

QTEST_GUILESS_MAIN(TestUPnPGatewayEndToEnd)
#include "tst_upnpgatewaye2e.moc"
