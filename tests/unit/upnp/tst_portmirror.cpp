// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrors on the upstream router: what goes up, what never does, what the router's refusal
// leaves behind, and waits for the router that outlive their request. The router is the
// scripted one on loopback; a second lasts 50 ms.
#include "gatewayfixture.h"
#include "scriptedrouter.h"

#include <QTcpSocket>
#include <QtTest>

using namespace gateway;

namespace {

// One test second is 50 ms. The clock pacer, the tuning and the router's delays all use it, so
// timings scale together.
constexpr int kSecond = 50; // ms

// A gateway whose upstream client is connected to the scripted router.
struct MirroredGateway : Gateway {
    ScriptedRouter router;
    QTimer pacer;

    MirroredGateway()
    {
        pacer.setInterval(kSecond);
        // Each pacer timeout invokes the clock's timeout slot by name, so the fixture's clock
        // advances one second per kSecond. The clock is the context object, so the lambda runs in
        // its thread.
        QObject::connect(&pacer, &QTimer::timeout, &clock, [this] { QMetaObject::invokeMethod(&clock, "timeout"); });
        pacer.start();
        // The router is started before its SSDP port is read for the tuning.
        router.start();
        UPnPTuning tuning;
        tuning.millisecondsPerSecond = kSecond;
        // The client's search goes to the scripted router on loopback.
        tuning.searchAddress = QHostAddress(QHostAddress::LocalHost);
        tuning.searchPort = router.ssdpPort();
        client.setTuning(tuning);
        server.setTuning(tuning);
        client.setLocalAddress(QHostAddress(QHostAddress::LocalHost));
    }

    bool connectUpstream()
    {
        // True only if start() succeeds and, within 5 s, the client is connected, subscribed and
        // knows the router's address. qWaitFor keeps the event loop running meanwhile.
        return client.start() && QTest::qWaitFor([this] {
            return client.isConnected() && client.isSubscribed() && !client.remoteAddress().isNull();
        }, 5000);
    }

    // Counts the AddPortMapping actions the router received, whatever its answers.
    int routerAdds() const { return router.actions().count(QStringLiteral("AddPortMapping")); }
};

QString describe(const ScriptedRouter::Mapping &m)
{
    // The two-argument arg fills %3 and %4 at once. An empty remote host shows as '*', and enabled
    // prints as 1 or 0.
    return QStringLiteral("%1 %2 %3 -> %4:%5 '%6' lease %7 enabled %8")
        .arg(m.remoteHost.isEmpty() ? QStringLiteral("*") : m.remoteHost)
        .arg(m.externalPort)
        .arg(m.protocol, m.internalClient)
        .arg(m.internalPort)
        .arg(m.description)
        .arg(m.lease)
        .arg(m.enabled);
}

} // namespace

// End-to-end tests of mirroring rules to the scripted router, driven through the server's addPort,
// removePort, reset and SOAP handling.
class TestPortMirror : public QObject
{
    Q_OBJECT

private slots:
    void mirrorPointsAtOurInternetAddress_data();
    void mirrorPointsAtOurInternetAddress();
    void refusedRequestsNeverReachTheRouter_data();
    void refusedRequestsNeverReachTheRouter();
    void theRoutersRefusalChangesNothingHere();
    void deletionTakesTheMirrorAlong();
    void devicesAreToldTheRoutersAddress();
    void resetDeletesMirrorsAndStaticMappings();
    void aPeerThatLeavesWhileTheRouterThinks();
    void aResetWhileTheRouterThinksTakesTheMirrorBack();
};

void TestPortMirror::mirrorPointsAtOurInternetAddress_data()
{
    QTest::addColumn<QHostAddress>("remote");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("lease");
    QTest::addColumn<QString>("upstream");

    // The mirror sends external 8080 to this gateway's own upstream address on the same port 8080,
    // not to the phone's port 80. The description gets a fixed prefix around "web".
    QTest::newRow("web") << QHostAddress() << true << 0 << "* 8080 TCP -> 198.51.100.2:8080 'Tarnwick (web)' lease 0 enabled 1";
    // The remote host, lease and enabled flag reach the router unchanged.
    QTest::newRow("one remote, lease, disabled")
        << QHostAddress("203.0.113.9") << false << 600
        << "203.0.113.9 8080 TCP -> 198.51.100.2:8080 'Tarnwick (web)' lease 600 enabled 0";
}

void TestPortMirror::mirrorPointsAtOurInternetAddress()
{
    QFETCH(QHostAddress, remote);
    QFETCH(bool, enabled);
    QFETCH(int, lease);
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    QCOMPARE(gateway.server.addPort(remote, 8080, 1, 80, kPhone, enabled, "web", quint32(lease)), 0);
    QCOMPARE(gateway.router.mappings.size(), 1);
    QTEST(describe(gateway.router.mappings.first()), "upstream");
    QCOMPARE(gateway.server.controlEntries().size(), 1);
    // A static mapping exists only for an enabled mapping, and it carries the same remote host.
    QCOMPARE(bool(gateway.staticMapping(1, kPhone, 80, 8080, remote)), enabled);
}

// Refused here first: the router never hears of them.
void TestPortMirror::refusedRequestsNeverReachTheRouter_data()
{
    QTest::addColumn<int>("externalPort");
    QTest::addColumn<int>("internalPort");
    QTest::addColumn<QHostAddress>("client");
    QTest::addColumn<QHostAddress>("requester");
    QTest::addColumn<int>("code");

    // Asking for another device is refused locally with 718.
    QTest::newRow("for another device") << 9000 << 90 << kLaptop << kPhone << 718;
    QTest::newRow("a port the laptop holds") << 5353 << 53 << kPhone << kPhone << 718;
    // Even a request from the local user conflicts with the laptop's port.
    QTest::newRow("a port the laptop holds, the user asks") << 5353 << 53 << kPhone << QHostAddress() << 718;
    QTest::newRow("external port 0") << 0 << 90 << kPhone << kPhone << 716;
    QTest::newRow("not a user") << 9000 << 90 << kStranger << kStranger << 501;
}

void TestPortMirror::refusedRequestsNeverReachTheRouter()
{
    QFETCH(int, externalPort);
    QFETCH(int, internalPort);
    QFETCH(QHostAddress, client);
    QFETCH(QHostAddress, requester);
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    // The laptop holds 5353 over both protocols, so each row conflicts with one of them. These two
    // adds are the only ones the router should see.
    QCOMPARE(gateway.server.addPort(QHostAddress(), 5353, 2, 53, kLaptop, true, "dns", 0), 0);
    QCOMPARE(gateway.server.addPort(QHostAddress(), 5353, 1, 53, kLaptop, true, "dns", 0), 0);
    QCOMPARE(gateway.routerAdds(), 2);

    // The entry is built in a lambda called at once. Its remote host is empty and its lease 0.
    const QByteArray body = SoapDocuments::addPortMapping(
        [&] {
            PortMappingEntry entry;
            entry.externalPort = quint16(externalPort);
            entry.protocol = 1;
            entry.internalPort = quint16(internalPort);
            entry.internalClient = client;
            entry.enabled = true;
            return entry;
        }(),
        0);
    // Content-Length is taken from the body, so the server reads a complete request.
    const QByteArray request = "POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction: "
                               "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HttpResponse answer = gateway.handle(request, requester);
    // A refusal comes back as HTTP 500 with the rule code inside errorCode.
    QCOMPARE(answer.statusCode(), 500);
    QFETCH(int, code);
    QVERIFY(answer.body().contains("<errorCode>" + QByteArray::number(code) + "</errorCode>"));
    // Neither the action log nor the router's mappings grew.
    QCOMPARE(gateway.routerAdds(), 2);
    QCOMPARE(gateway.router.mappings.size(), 2);
}

void TestPortMirror::theRoutersRefusalChangesNothingHere()
{
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    // The scripted router refuses every add with 718.
    gateway.router.addError = 718;
    // addPort passes the router's code back, and no local entry or static mapping is kept.
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 718);
    QVERIFY(gateway.server.controlEntries().isEmpty());
    QVERIFY(!gateway.staticMapping(1, kPhone, 80, 8080));
}

// The mirror goes first; a router that no longer knows it does not keep the mapping here.
void TestPortMirror::deletionTakesTheMirrorAlong()
{
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8081, 1, 81, kPhone, true, "web", 0), 0);
    QCOMPARE(gateway.server.removePort(QHostAddress(), 8080, 1), 0);
    QCOMPARE(gateway.router.mappings.size(), 1);
    QCOMPARE(gateway.router.mappings.first().externalPort, 8081);
    gateway.router.mappings.clear(); // the router lost it: its deletion fails
    // The removal still returns 0 and drops the local entry and its static mapping.
    QCOMPARE(gateway.server.removePort(QHostAddress(), 8081, 1), 0);
    QVERIFY(gateway.server.controlEntries().isEmpty());
    QVERIFY(!gateway.staticMapping(1, kPhone, 81, 8081));
}

void TestPortMirror::devicesAreToldTheRoutersAddress()
{
    MirroredGateway gateway;
    // Before connecting, the external address is the fixture's kPublic. Afterwards it is the
    // address the router reports.
    QCOMPARE(gateway.server.externalAddress(), kPublic);
    QVERIFY(gateway.connectUpstream());
    QCOMPARE(gateway.server.externalAddress(), QHostAddress("203.0.113.7"));
    const QByteArray body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>";
    // The request comes from the phone. An empty SOAP body is enough for this action.
    const HttpResponse answer = gateway.handle(
        "POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1"
        "#GetExternalIPAddress\"\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body,
        kPhone);
    QVERIFY(answer.body().contains("<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"));
}

void TestPortMirror::resetDeletesMirrorsAndStaticMappings()
{
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QCOMPARE(gateway.server.addPort(QHostAddress(), 5353, 2, 53, kLaptop, true, "dns", 60), 0);
    QCOMPARE(gateway.router.mappings.size(), 2);
    // reset() deletes every mirror on the router, the leased one included, with one
    // DeletePortMapping each.
    gateway.server.reset();
    QVERIFY(gateway.router.mappings.isEmpty());
    QCOMPARE(gateway.router.actions().count(QStringLiteral("DeletePortMapping")), 2);
    QVERIFY(gateway.server.controlEntries().isEmpty());
    QVERIFY(!gateway.staticMapping(1, kPhone, 80, 8080));
    QVERIFY(!gateway.staticMapping(2, kLaptop, 53, 5353));
}

// The device's request waits for the router; the device leaves meanwhile. The request is
// finished without it and its connection goes.
void TestPortMirror::aPeerThatLeavesWhileTheRouterThinks()
{
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    QVERIFY(gateway.server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // The router answers 4 test seconds, 200 ms, late.
    gateway.router.delayMs = 4 * kSecond;
    PortMappingEntry entry;
    entry.externalPort = 8080;
    entry.protocol = 1;
    entry.internalPort = 80;
    // No internal client is set, so the mapping is for the requester itself.
    entry.enabled = true;
    const QByteArray body = SoapDocuments::addPortMapping(entry, 0);
    QTcpSocket device;
    device.connectToHost(QHostAddress(QHostAddress::LocalHost), gateway.server.serverPort());
    QVERIFY(device.waitForConnected(2000));
    device.write("POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction: "
                 "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // 127.0.0.1 is no user: make it one, so the request goes upstream.
    UserRecord record;
    record.mac = QByteArray::fromHex("020000510009");
    gateway.users.add(networkOrder(QHostAddress(QHostAddress::LocalHost)), record);
    // Waits until the add has reached the router. The device is then dropped while the router's
    // answer is still pending.
    QTRY_COMPARE(gateway.routerAdds(), 1);
    device.abort();
    // Once the late answer arrives, the request finishes and the closed connection is removed.
    QTRY_COMPARE(gateway.server.connectionCount(), 0);
    // The mapping is kept, with the empty client resolved to the requester's loopback address.
    QCOMPARE(gateway.server.controlEntries().size(), 1);
    QCOMPARE(gateway.server.controlEntries().first().internalClient, QHostAddress(QHostAddress::LocalHost));
}

// The service stops while a request waits for its mirror: the request fails, and the
// mirror it made is deleted again, so nothing is left on the router.
void TestPortMirror::aResetWhileTheRouterThinksTakesTheMirrorBack()
{
    MirroredGateway gateway;
    QVERIFY(gateway.connectUpstream());
    gateway.router.delayMs = 4 * kSecond;
    bool reset = false;
    // Runs on every router request. Only the first add schedules the reset, one test second later,
    // while the router's 4-second delay is still running.
    gateway.router.onRequest = [&] {
        if (!reset && gateway.routerAdds() == 1) {
            reset = true;
            QTimer::singleShot(kSecond, &gateway.server, [&] { gateway.server.reset(); });
        }
    };
    // The reset comes before the router's answer, so addPort fails with 501.
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 501);
    QVERIFY(reset);
    // QTRY_VERIFY polls, because deleting the mirror reaches the router only asynchronously.
    QTRY_VERIFY(gateway.router.mappings.isEmpty());
    QVERIFY(gateway.server.controlEntries().isEmpty());
    QVERIFY(!gateway.staticMapping(1, kPhone, 80, 8080));
}

QTEST_GUILESS_MAIN(TestPortMirror)
#include "tst_portmirror.moc"
