// SPDX-License-Identifier: GPL-3.0-or-later
// The upstream client against a scripted router on loopback: search, description, subscription
// and renewal, the table walk, events, port requests, time-outs and the limits on what the
// router may send. A second lasts 50 ms here, and the uptime counter keeps that pace.
#include "scriptedrouter.h"
#include "upnp/upnpclient.h"
#include "app/uptime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

namespace {

// Every duration the client measures in seconds is scaled by this, so "3 seconds apart" is 150 ms
// and the 1800-second subscription is 90 s.
constexpr int kSecond = 50; // ms

// The client, its router and a clock that ticks every kSecond.
struct Upstream {
    // Member order matters: clock is built before client, which takes its address, and the spy is
    // built after the client it watches.
    UpTime clock;
    QTimer pacer;
    ScriptedRouter router;
    UPnPClient client{&clock};
    QSignalSpy entriesChanged{&client, &UPnPClient::controlEntriesChanged};

    Upstream()
    {
        pacer.setInterval(kSecond);
        // Calls the clock's "timeout" slot through the meta-object system each kSecond, so the
        // uptime in seconds advances at the test's pace, not at real seconds.
        QObject::connect(&pacer, &QTimer::timeout, &clock, [this] { QMetaObject::invokeMethod(&clock, "timeout"); });
        pacer.start();
        router.start();
        UPnPTuning tuning;
        tuning.millisecondsPerSecond = kSecond;
        // Searches go by unicast to the scripted router's SSDP port on loopback, not to the
        // multicast group.
        tuning.searchAddress = QHostAddress(QHostAddress::LocalHost);
        tuning.searchPort = router.ssdpPort();
        client.setTuning(tuning);
        // The local address is the one the subscription callback names, which is why the callback
        // checked later is on 127.0.0.1.
        client.setLocalAddress(QHostAddress(QHostAddress::LocalHost));
    }

    // Started and connected, its first walk done.
    bool connect()
    {
        // Waits up to 5 s for both the connected state and the first report of the table, so tests
        // start after the first walk.
        return client.start() && QTest::qWaitFor([this] { return client.isConnected() && entriesChanged.count() > 0; }, 5000);
    }

    // Finds the client's timers by object name, so these tests depend on the names "searchTimer",
    // "renewalTimer" and "replyTimer".
    QTimer *timer(const char *name) { return client.findChild<QTimer *>(QLatin1String(name)); }
};

ScriptedRouter::Mapping routerMapping(int port, const QString &protocol, int lease = 0)
{
    ScriptedRouter::Mapping m;
    m.externalPort = port;
    m.protocol = protocol;
    m.internalPort = port;
    m.internalClient = QStringLiteral("198.51.100.%1").arg(port % 200);
    m.description = QStringLiteral("m%1").arg(port);
    m.lease = lease;
    return m;
}

QList<QPair<QString, QString>> ipService()
{
    // One connection service: its type and the suffix the scripted router uses in its URLs, e.g.
    // /ctl/IPConn and /evt/IPConn.
    return {{QStringLiteral("WANIPConnection"), QStringLiteral("IPConn")}};
}

} // namespace

class TestUPnPClient : public QObject
{
    Q_OBJECT

private slots:
    void withoutRouterFiveSearchesThreeSecondsApart();
    void findsSubscribesAndReadsTheTable();
    void renewalTime_data();
    void renewalTime();
    void actionsGoToTheFirstServiceOfTheConnectionDevice();
    void failedRenewalSubscribesAfresh();
    void failedFirstSubscriptionWorksWithoutEvents();
    void eventsUpdateAddressAndTable();
    void portRequests_data();
    void portRequests();
    void unansweredRequestFailsAfterFiveSeconds();
    void unusableRouters_data();
    void unusableRouters();
    void aNewerWalkOvertakesAnOlderOne();
    void stopForgetsTheRouter();
};

// Exactly 5 searches, 3 seconds apart, each the request writer's M-SEARCH; then nothing.
void TestUPnPClient::withoutRouterFiveSearchesThreeSecondsApart()
{
    Upstream up;
    up.router.answerSearch = false;
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(up.client.start());
    // The first search goes out at once, then four more follow, each after 3 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(up.router.searches.size(), 5, 5000);
    // Four gaps of 3 seconds: 4 × 3 × 50 = 600 ms, less 20 ms for timer slack.
    QVERIFY(elapsed.elapsed() >= 4 * 3 * kSecond - 20);
    // Eight seconds is more than another 3-second gap, so a sixth search would show up here.
    QTest::qWait(8 * kSecond);
    QCOMPARE(up.router.searches.size(), 5);
    QCOMPARE(up.router.searches.first(),
             QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
                        "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n"));
    QVERIFY(!up.timer("searchTimer")->isActive());
    QCOMPARE(up.client.status(), UPnPClient::Disconnected);
}

void TestUPnPClient::findsSubscribesAndReadsTheTable()
{
    Upstream up;
    // Three mappings, one with a 120-second lease; the walk will ask index 3 too and end on its
    // failure.
    up.router.mappings = {routerMapping(8080, "TCP"), routerMapping(5353, "UDP", 120), routerMapping(2222, "TCP")};
    QSignalSpy named(&up.client, &UPnPClient::serverNameChanged);
    QVERIFY(up.connect());
    QCOMPARE(up.client.serverName(), QStringLiteral("Scripted Router"));
    // The name comes from the router's description and is reported once.
    QCOMPARE(named.count(), 1);
    QCOMPARE(up.client.remoteAddress(), QHostAddress("203.0.113.7"));
    QVERIFY(up.client.isSubscribed());

    // The subscription names our monitor on loopback; the address request its headers.
    const QList<HttpRequest> subscriptions = up.router.subscriptions();
    QCOMPARE(subscriptions.size(), 1);
    const HttpRequest &subscribe = subscriptions.first();
    QCOMPARE(subscribe.path(), QStringLiteral("/evt/IPConn"));
    // The callback is in angle brackets and names loopback with any port and the fixed eventing
    // path.
    QVERIFY(QRegularExpression(QStringLiteral("^<http://127\\.0\\.0\\.1:\\d+/upnp/eventing/tarnwick>$"))
                .match(subscribe.header("callback"))
                .hasMatch());
    QCOMPARE(subscribe.header("nt"), QStringLiteral("upnp:event"));
    QCOMPARE(subscribe.header("timeout"), QStringLiteral("Second-1800"));
    QCOMPARE(subscribe.header("user-agent"), QStringLiteral("Tarnwick UPnP"));
    // A first subscription carries no SID; only renewals do.
    QVERIFY(!subscribe.hasHeader("sid"));
    HttpRequest address;
    // Keeps the last GetExternalIPAddress request among all those the router logged.
    for (const HttpRequest &request : up.router.requests)
        if (request.header("soapaction").endsWith(QLatin1String("#GetExternalIPAddress\"")))
            address = request;
    QCOMPARE(address.path(), QStringLiteral("/ctl/IPConn"));
    QCOMPARE(address.header("soapaction"),
             QStringLiteral("\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\""));
    QCOMPARE(address.header("content-type"), QStringLiteral("text/xml; charset=\"utf-8\""));
    QCOMPARE(address.header("cache-control"), QStringLiteral("no-cache"));
    QCOMPARE(address.header("pragma"), QStringLiteral("no-cache"));

    // Indices 0 to 3: the fourth fails and ends the walk, which is reported once.
    QCOMPARE(up.router.indices(), (QList<int>{0, 1, 2, 3}));
    // The whole walk is reported by one signal, not one per entry.
    QCOMPARE(up.entriesChanged.count(), 1);
    const QList<PortMappingEntry> copy = up.client.controlEntries();
    QCOMPARE(copy.size(), 3);
    QCOMPARE(copy.at(1).externalPort, quint16(5353));
    // Protocol 2 is UDP here, as 1 is TCP in the addPort calls below.
    QCOMPARE(copy.at(1).protocol, quint8(2));
    QCOMPARE(copy.at(1).internalClient, QHostAddress("198.51.100.153"));
    // Expiry is an absolute uptime second: 120 plus the clock at the time of the walk, so between
    // 120 and now + 120.
    QVERIFY(copy.at(1).expiry >= 120 && copy.at(1).expiry <= up.clock.seconds() + 120);
    // A lease of 0 gives an expiry of 0.
    QCOMPARE(copy.at(0).expiry, quint32(0));
}

void TestUPnPClient::renewalTime_data()
{
    QTest::addColumn<QByteArray>("granted");
    QTest::addColumn<int>("seconds");

    // Renewal falls 10 seconds before the grant: 3600 gives 3590, i.e. 3590 × 50 = 179500 ms.
    QTest::newRow("3600") << QByteArray("Second-3600") << 3590;
    QTest::newRow("1800") << QByteArray("Second-1800") << 1790;
    // A shorter grant, "infinite" or no TIMEOUT header all give 1790, that is the 1800 asked for,
    // less 10.
    QTest::newRow("300") << QByteArray("Second-300") << 1790;
    QTest::newRow("infinite") << QByteArray("Second-infinite") << 1790;
    QTest::newRow("missing") << QByteArray() << 1790;
}

void TestUPnPClient::renewalTime()
{
    QFETCH(QByteArray, granted);
    Upstream up;
    up.router.grantedTimeout = granted;
    QVERIFY(up.connect());
    QTimer *renewal = up.timer("renewalTimer");
    QVERIFY(renewal->isActive());
    QFETCH(int, seconds);
    QCOMPARE(renewal->interval(), seconds * kSecond);
}

// WANPPPConnection listed first: its control URL is used, with WANIPConnection actions.
void TestUPnPClient::actionsGoToTheFirstServiceOfTheConnectionDevice()
{
    Upstream up;
    // The PPP service is listed before the IP one in the same connection device.
    up.router.descriptionBody = ScriptedRouter::description(
        {{QStringLiteral("WANPPPConnection"), QStringLiteral("PPPConn")}, ipService().first()});
    QVERIFY(up.connect());
    for (const HttpRequest &request : up.router.requests) {
        // Only POSTs are SOAP actions; the description GET and the SUBSCRIBE requests are skipped.
        if (request.method() != QLatin1String("POST"))
            continue;
        QCOMPARE(request.path(), QStringLiteral("/ctl/PPPConn"));
        QVERIFY(request.header("soapaction").contains(QLatin1String("WANIPConnection:1#")));
    }
    // Events are subscribed at the same first service.
    QCOMPARE(up.router.subscriptions().first().path(), QStringLiteral("/evt/PPPConn"));
}

void TestUPnPClient::failedRenewalSubscribesAfresh()
{
    Upstream up;
    QVERIFY(up.connect());
    up.router.refuseRenewal = true;
    // Calling the slot by name stands in for the renewal timer firing, without waiting 1790
    // seconds.
    QVERIFY(QMetaObject::invokeMethod(&up.client, "subscribe")); // the renewal timer's slot
    // Three subscriptions: the first, the refused renewal and the fresh one that follows it.
    QTRY_COMPARE(up.router.subscriptions().size(), 3);
    const QList<HttpRequest> sent = up.router.subscriptions();
    // The renewal names the existing SID and no callback; the fresh subscription has a callback
    // and no SID.
    QVERIFY(sent.at(1).hasHeader("sid"));
    QVERIFY(!sent.at(1).hasHeader("callback"));
    QVERIFY(!sent.at(2).hasHeader("sid"));
    QVERIFY(sent.at(2).hasHeader("callback"));
    QCOMPARE(sent.at(2).header("nt"), QStringLiteral("upnp:event"));
    QTRY_VERIFY(up.client.isConnected() && up.client.isSubscribed());
}

// Without events the client reads the table again after its own changes.
void TestUPnPClient::failedFirstSubscriptionWorksWithoutEvents()
{
    Upstream up;
    up.router.refuseSubscription = true;
    QVERIFY(up.connect());
    QVERIFY(!up.client.isSubscribed());
    QCOMPARE(up.router.actions().count(QStringLiteral("GetExternalIPAddress")), 2); // asked again
    const int walked = up.router.indices().size();
    QCOMPARE(up.client.addPort(QHostAddress(), 9000, 1, 9000, QHostAddress("198.51.100.2"), true, "x", 0), 0);
    // With one mapping at the router, a new walk asks index 0 and then the failing index 1, so
    // more than walked + 1 means a whole walk ran.
    QTRY_VERIFY(up.router.indices().size() > walked + 1);
    QTRY_COMPARE(up.client.controlEntries().size(), 1);
}

void TestUPnPClient::eventsUpdateAddressAndTable()
{
    Upstream up;
    QVERIFY(up.connect());
    // mid(1) and chopped(1) strip the angle brackets around the callback URL.
    const QUrl callback(up.router.subscriptions().first().header("callback").mid(1).chopped(1));
    up.router.mappings = {routerMapping(1, "TCP"), routerMapping(2, "TCP"), routerMapping(3, "UDP"),
                          routerMapping(4, "UDP")};
    const int before = up.router.indices().size();
    QSignalSpy moved(&up.client, &UPnPClient::remoteAddressChanged);
    // One event carrying both a new address and a new count of 4.
    const QByteArray answer = up.router.sendEvent(
        callback, {{"ExternalIPAddress", "203.0.113.8"}, {"PortMappingNumberOfEntries", "4"}});
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    // The monitor closes the connection after each answer.
    QVERIFY(answer.contains("\r\nConnection: close\r\n"));
    QVERIFY(answer.contains("\r\nServer: Tarnwick UPnP\r\n"));
    QCOMPARE(up.client.remoteAddress(), QHostAddress("203.0.113.8"));
    QCOMPARE(moved.count(), 1);
    QTRY_COMPARE(up.client.controlEntries().size(), 4);
    // The count change starts a new walk at index 0, reading the four mappings.
    QCOMPARE(up.router.indices().mid(before), (QList<int>{0, 1, 2, 3}));

    // Only the count: the address stays.
    up.router.mappings.removeLast();
    // An event with only the count starts a walk but leaves the address as it was.
    QVERIFY(up.router.sendEvent(callback, {{"PortMappingNumberOfEntries", "3"}}).startsWith("HTTP/1.1 200 OK"));
    QTRY_COMPARE(up.client.controlEntries().size(), 3);
    QCOMPARE(up.client.remoteAddress(), QHostAddress("203.0.113.8"));
}

void TestUPnPClient::portRequests_data()
{
    QTest::addColumn<int>("routerError");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("code");

    QTest::newRow("accepted") << 0 << 0 << 0;
    // The router's fault code is passed on unchanged, whatever it is.
    QTest::newRow("conflict at the router") << 718 << 0 << 718;
    QTest::newRow("router's own code") << 606 << 0 << 606;
    // One byte over 1 MB of padding makes the client reject the answer as 501, although the router
    // accepted the mapping.
    QTest::newRow("answer over 1 MB") << 0 << (1024 * 1024 + 1) << 501;
}

void TestUPnPClient::portRequests()
{
    QFETCH(int, routerError);
    QFETCH(int, padding);
    Upstream up;
    QVERIFY(up.connect());
    up.router.addError = routerError;
    up.router.padding = padding;
    // Protocol 1 is sent as TCP, and the lease of 3600 is sent as given.
    QTEST(up.client.addPort(QHostAddress(), 8080, 1, 8080, QHostAddress("198.51.100.2"), true,
                            QStringLiteral("Tarnwick (web)"), 3600),
          "code");
    // The add is the last request the router saw, since addPort returns only after its answer.
    const HttpRequest &add = up.router.requests.last();
    QCOMPARE(add.header("soapaction"), QStringLiteral("\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\""));
    // The remote host goes out as an empty element.
    for (const char *argument : {"<NewRemoteHost></NewRemoteHost>", "<NewExternalPort>8080</NewExternalPort>",
                                 "<NewProtocol>TCP</NewProtocol>", "<NewInternalPort>8080</NewInternalPort>",
                                 "<NewInternalClient>198.51.100.2</NewInternalClient>", "<NewEnabled>1</NewEnabled>",
                                 "<NewPortMappingDescription>Tarnwick (web)</NewPortMappingDescription>",
                                 "<NewLeaseDuration>3600</NewLeaseDuration>"})
        QVERIFY2(add.body().contains(argument), argument);
    // Padding off, so the removal's answer is read normally.
    up.router.padding = 0;
    // Where the router refused the add there is nothing to remove and it answers 714; in the
    // padding row the add was kept, so removal gives 0.
    QCOMPARE(up.client.removePort(QHostAddress(), 8080, 1), routerError == 0 ? 0 : 714);
}

void TestUPnPClient::unansweredRequestFailsAfterFiveSeconds()
{
    Upstream up;
    QVERIFY(up.connect());
    // The router takes AddPortMapping requests but never answers them.
    up.router.silent.insert(QStringLiteral("AddPortMapping"));
    QElapsedTimer elapsed;
    elapsed.start();
    // addPort returns only when its reply time runs out, with 501.
    QCOMPARE(up.client.addPort(QHostAddress(), 8080, 1, 8080, QHostAddress("198.51.100.2"), true, "x", 0), 501);
    // Five seconds is 250 ms; the bounds of 4 and 12 seconds (200 and 600 ms) leave room for timer
    // slack.
    QVERIFY2(elapsed.elapsed() >= 4 * kSecond, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(elapsed.elapsed() < 12 * kSecond, qPrintable(QString::number(elapsed.elapsed())));
}

// Routers the client must not follow: it stays disconnected and asks them for nothing more.
void TestUPnPClient::unusableRouters_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QByteArray>("description");
    // How many requests the router receives: 0 when the location is refused outright, 1 when only
    // the description is fetched.
    QTest::addColumn<int>("requests");

    const QByteArray fine = ScriptedRouter::description(ipService());
    QTest::newRow("location not http") << "file:///etc/passwd" << fine << 0;
    QTest::newRow("location on another host") << "third party" << fine << 0;
    // The description is fetched but runs over 1 MB.
    QTest::newRow("description over 1 MB")
        << QString() << fine + QByteArray(1024 * 1024, ' ') << 1;
    QByteArray typed = fine;
    // A document type declaring an entity, inserted just before the root element.
    typed.insert(typed.indexOf("<root"), "<!DOCTYPE root [<!ENTITY n \"x\">]>\n");
    QTest::newRow("description with a document type") << QString() << typed << 1;
    QByteArray elsewhere = fine;
    // An absolute control URL pointing at a host other than the router.
    elsewhere.replace("<controlURL>/ctl/IPConn</controlURL>", "<controlURL>http://192.0.2.1/ctl</controlURL>");
    QTest::newRow("control URL on another host") << QString() << elsewhere << 1;
    QByteArray noEvents = fine;
    noEvents.replace("<eventSubURL>/evt/IPConn</eventSubURL>", "");
    QTest::newRow("no event URL") << QString() << noEvents << 1;
}

void TestUPnPClient::unusableRouters()
{
    QFETCH(QString, location);
    QFETCH(QByteArray, description);
    Upstream up;
    // A server on another loopback address, which the router's answer names.
    QTcpServer third;
    // Port 0 lets the system pick a free port; the check below proves no connection reached it.
    QVERIFY(third.listen(QHostAddress("127.0.0.2"), 0));
    if (location == QLatin1String("third party"))
        location = QStringLiteral("http://127.0.0.2:%1/rootDesc.xml").arg(third.serverPort());
    up.router.location = location;
    up.router.descriptionBody = description;
    QVERIFY(up.client.start());
    // Twenty seconds (1 s) is long enough to see whether the client goes on to ask the router
    // anything more.
    QTest::qWait(20 * kSecond);
    QTEST(up.router.requests.size(), "requests");
    QVERIFY(!third.hasPendingConnections());
    QCOMPARE(up.client.status(), UPnPClient::Disconnected);
    QVERIFY(up.client.controlEntries().isEmpty());
}

// An event that arrives during a walk starts a new walk; the answers of the old one are
// not kept, so the copy holds each of the router's mappings once.
void TestUPnPClient::aNewerWalkOvertakesAnOlderOne()
{
    Upstream up;
    QVERIFY(up.connect());
    const QUrl callback(up.router.subscriptions().first().header("callback").mid(1).chopped(1));
    for (int port = 1; port <= 6; ++port)
        up.router.mappings.append(routerMapping(port, "TCP"));
    // Each answer waits half a second, so a walk stays in progress while the second event arrives.
    up.router.delayMs = kSecond / 2;
    up.entriesChanged.clear();
    const int before = up.router.indices().size();
    // The second event comes while the first walk waits for index 2 (the walk's nested
    // loop serves it).
    bool sent = false;
    // Runs on every request; once the router has seen indices 0, 1 and 2 of this walk, it
    // schedules the second event, only once.
    up.router.onRequest = [&] {
        if (sent || up.router.indices().size() != before + 3)
            return;
        sent = true;
        // The zero-delay timer sends the event after the current request has been handled, not
        // from inside it.
        QTimer::singleShot(0, &up.router, [&] { up.router.sendEvent(callback, {{"PortMappingNumberOfEntries", "6"}}); });
    };
    QVERIFY(up.router.sendEvent(callback, {{"PortMappingNumberOfEntries", "6"}}).startsWith("HTTP/1.1 200"));
    QTRY_VERIFY(up.entriesChanged.count() >= 1);
    QVERIFY(sent);
    QTest::qWait(10 * kSecond);
    // The first walk stopped after index 2; the second ran whole.
    const QList<int> asked = up.router.indices().mid(before);
    // Expected: 0, 1 and 2 from the first walk, then 0 to 5 from the second; with a count of 6 no
    // index 6 is asked.
    QVERIFY2(asked == (QList<int>{0, 1, 2, 0, 1, 2, 3, 4, 5}),
             qPrintable(QStringList([&] { QStringList s; for (int i : asked) s << QString::number(i); return s; }()).join(" ")));
    // The overtaken walk reports nothing; only the second one does.
    QCOMPARE(up.entriesChanged.count(), 1);
    const QList<PortMappingEntry> copy = up.client.controlEntries();
    QCOMPARE(copy.size(), 6);
    for (int i = 0; i < copy.size(); ++i)
        QCOMPARE(copy.at(i).externalPort, quint16(i + 1));
}

void TestUPnPClient::stopForgetsTheRouter()
{
    Upstream up;
    up.router.mappings = {routerMapping(8080, "TCP")};
    QVERIFY(up.connect());
    QSignalSpy status(&up.client, &UPnPClient::statusChanged);
    QSignalSpy address(&up.client, &UPnPClient::remoteAddressChanged);
    QSignalSpy name(&up.client, &UPnPClient::serverNameChanged);
    up.entriesChanged.clear();
    up.router.silent.insert(QStringLiteral("GetExternalIPAddress"));
    // stop acts at once: the checks that follow run without waiting.
    up.client.stop();
    QCOMPARE(up.client.status(), UPnPClient::Disconnected);
    QVERIFY(up.client.remoteAddress().isNull());
    QVERIFY(up.client.serverName().isEmpty());
    QVERIFY(up.client.controlEntries().isEmpty());
    // Each of the four signals is emitted exactly once by stop.
    QCOMPARE(status.count(), 1);
    QCOMPARE(address.count(), 1);
    QCOMPARE(name.count(), 1);
    QCOMPARE(up.entriesChanged.count(), 1);
    QVERIFY(!up.timer("renewalTimer")->isActive());
    QVERIFY(!up.timer("replyTimer")->isActive());
    // Not connected: no request reaches the router.
    const int sent = up.router.requests.size();
    // Once disconnected, addPort gives 501 without sending anything to the router.
    QCOMPARE(up.client.addPort(QHostAddress(), 1, 1, 1, QHostAddress("198.51.100.2"), true, "x", 0), 501);
    QCOMPARE(up.router.requests.size(), sent);
}

QTEST_GUILESS_MAIN(TestUPnPClient)
#include "tst_upnpclient.moc"
