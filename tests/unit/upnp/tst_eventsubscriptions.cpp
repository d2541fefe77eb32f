// SPDX-License-Identifier: GPL-3.0-or-later
// GENA on the gateway: subscriptions, renewals, refusals, event messages with their sequence
// numbers, subscribers that fail or stop answering, and the lapse of subscriptions. The
// server listens on loopback; the subscriber is a small HTTP server of the test. A second
// lasts 50 ms.
#include "gatewayfixture.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace gateway;

namespace {

// The server's tuning and the pacer share this scale, so a test "second" lasts 50 ms. For example,
// qWait(4 * kSecond) waits 200 ms of real time.
constexpr int kSecond = 50; // ms
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Records the event messages it receives; answers 200, or nothing when told to hang.
class Subscriber : public QObject
{
public:
    // Headers are kept as HttpRequest returns them; the tests look them up in lower case. seq
    // comes from toInt, so a missing SEQ header reads as 0.
    struct Message {
        QString sid;
        int seq = -1;
        QByteArray body;
        QMap<QString, QString> headers;
    };

    // Listening on port 0 gives each subscriber its own free port, so two subscribers in one test
    // never collide.
    explicit Subscriber(const QHostAddress &address = kLoopback)
    {
        m_server.listen(address, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString callback(const QString &path = QStringLiteral("/events")) const
    {
        return QStringLiteral("<http://%1:%2%3>").arg(m_server.serverAddress().toString()).arg(m_server.serverPort()).arg(path);
    }
    // This stops accepting connections, so a later event message finds nothing listening on the
    // port.
    void close() { m_server.close(); }

    QList<Message> messages;
    // When hang is set, a message is still recorded, but its connection is left open with no
    // answer, so the gateway's sender has to time out.
    bool hang = false;

private:
    // This uses the same accumulate-and-reparse pattern as the scripted router: one buffer per
    // connection, parsed again after every read until the request is complete.
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const HttpRequest request(*buffer);
            if (!request.hasHeaders() || !request.isComplete())
                return;
            // The message is recorded before the hang check, so a hanging subscriber still counts
            // what it received.
            messages.append({request.header("sid"), request.header("seq").toInt(), request.body(), request.headers()});
            if (hang)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
};

// A gateway server listening on loopback, its timers running at 50 ms a second.
struct EventGateway : Gateway {
    // The pacer drives the clock in real time only after a test starts it. Otherwise the clock
    // moves only through tick().
    QTimer pacer;

    // The tuning is set before the timers start, so the server's timers run on the 50 ms second
    // from the outset. The server then listens on a free loopback port.
    EventGateway()
    {
        UPnPTuning tuning;
        tuning.millisecondsPerSecond = kSecond;
        server.setTuning(tuning);
        server.startTimers();
        server.listen(kLoopback, 0);
        pacer.setInterval(kSecond);
        // Each pacer timeout invokes the clock's timeout slot, as tick() does, so one clock second
        // passes per kSecond of real time.
        QObject::connect(&pacer, &QTimer::timeout, &clock, [this] { QMetaObject::invokeMethod(&clock, "timeout"); });
    }

    // One request over TCP from 127.0.0.1; the answer as received.
    HttpResponse send(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headers)
    {
        QTcpSocket socket;
        socket.connectToHost(kLoopback, server.serverPort());
        // Status 0 with an empty reason marks a failed connect, which tests can tell apart from
        // the "still open" result below.
        if (!socket.waitForConnected(2000))
            return HttpResponse(0, QString());
        // The request has no body. Callers pass whole header lines without CRLF, and the blank
        // line is added on write.
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n";
        for (const QByteArray &header : headers)
            request += header + "\r\n";
        socket.write(request + "\r\n");
        QByteArray answer;
        // qWaitFor spins the event loop, which lets the server in this same thread read and
        // answer. The wait ends only when the server closes the connection.
        const bool closed = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 3000);
        if (!closed)
            return HttpResponse(0, QStringLiteral("still open"));
        return HttpResponse(answer);
    }

    // The default path is the WANIPConnection event URL. The TIMEOUT of 300 seconds is requested,
    // but tests expect 1800 to be granted.
    HttpResponse subscribe(const QString &callback, const QByteArray &path = "/event/wan_ip_conn")
    {
        return send("SUBSCRIBE", path, {"CALLBACK: " + callback.toLatin1(), "NT: upnp:event", "TIMEOUT: Second-300"});
    }
};

// This matches the first <name>text</name> pair, ignoring namespaces. An absent property yields
// "(missing)", so it cannot be mistaken for an empty value.
QString eventProperty(const QByteArray &body, const QString &name)
{
    const QRegularExpression element(QStringLiteral("<%1>([^<]*)</%1>").arg(name));
    const QRegularExpressionMatch match = element.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(missing)");
}

} // namespace

class TestEventSubscriptions : public QObject
{
    Q_OBJECT

private slots:
    void subscribeGetsSidAndTheInitialMessage();
    void initialMessagePerService_data();
    void initialMessagePerService();
    void renewalKeepsTheSidAndSendsNothing();
    void refusals_data();
    void refusals();
    void unsubscribe();
    void otherMethodsOnEventPaths();
    void additionsAndDeletionsAreEvents();
    void aSubscriberThatStopsAnsweringIsDropped();
    void aHangingSubscriberIsAbortedAfterFiveSeconds();
    void aFailedInitialMessageKeepsTheSubscription();
    void subscriptionsLapseAfter1800Seconds();
};

// addPort runs before subscribing so that the initial message reports one mapping. Event messages
// arrive asynchronously, which is why the QTRY_ checks are used.
void TestEventSubscriptions::subscribeGetsSidAndTheInitialMessage()
{
    EventGateway gateway;
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    Subscriber subscriber;
    const HttpResponse answer = gateway.subscribe(subscriber.callback());
    QCOMPARE(answer.statusCode(), 200);
    QVERIFY(QRegularExpression(QStringLiteral("^uuid:[0-9a-f-]{36}$")).match(answer.header("sid")).hasMatch());
    QCOMPARE(answer.header("timeout"), QStringLiteral("Second-1800"));
    QCOMPARE(answer.header("server"), QStringLiteral("Tarnwick UPnP"));
    QVERIFY(answer.body().isEmpty());

    QTRY_COMPARE(subscriber.messages.size(), 1);
    const Subscriber::Message &initial = subscriber.messages.first();
    QCOMPARE(initial.sid, answer.header("sid"));
    QCOMPARE(initial.seq, 0);
    QCOMPARE(initial.headers.value("nt"), QStringLiteral("upnp:event"));
    QCOMPARE(initial.headers.value("nts"), QStringLiteral("upnp:propchange"));
    QCOMPARE(initial.headers.value("user-agent"), QStringLiteral("Tarnwick UPnP"));
    QCOMPARE(initial.headers.value("content-type"), QStringLiteral("text/xml; charset=\"utf-8\""));
    QCOMPARE(eventProperty(initial.body, "ExternalIPAddress"), QStringLiteral("198.51.100.2"));
    QCOMPARE(eventProperty(initial.body, "PortMappingNumberOfEntries"), QStringLiteral("1"));
    QCOMPARE(eventProperty(initial.body, "ConnectionStatus"), QStringLiteral("Connected"));
    QCOMPARE(eventProperty(initial.body, "PossibleConnectionTypes"), QStringLiteral("IP_Routed"));
}

// Each row subscribes on another service's event path and checks one state variable from its
// initial message.
void TestEventSubscriptions::initialMessagePerService_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");

    QTest::newRow("Layer3Forwarding") << QByteArray("/event/layer_3_forwarding") << "DefaultConnectionService"
                                      << "uuid:1048731f-4fdd-4be2-a64d-a282e97151cc:WANConnectionDevice:1,"
                                         "urn:upnp-org:serviceId:WANIPConn1";
    QTest::newRow("WANCommonInterfaceConfig") << QByteArray("/event/wan_common_ifc") << "PhysicalLinkStatus" << "Up";
}

// Their template's bytes, once; a later addition sends them nothing.
void TestEventSubscriptions::initialMessagePerService()
{
    QFETCH(QByteArray, path);
    EventGateway gateway;
    Subscriber subscriber;
    QCOMPARE(gateway.subscribe(subscriber.callback(), path).statusCode(), 200);
    QTRY_COMPARE(subscriber.messages.size(), 1);
    QCOMPARE(subscriber.messages.first().seq, 0);
    QFETCH(QString, variable);
    QTEST(eventProperty(subscriber.messages.first().body, variable), "value");
    // A port-mapping addition reaches only WANIPConnection subscribers, so the four-second wait
    // must end with still only the initial message.
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QTest::qWait(4 * kSecond);
    QCOMPARE(subscriber.messages.size(), 1);
}

void TestEventSubscriptions::renewalKeepsTheSidAndSendsNothing()
{
    EventGateway gateway;
    Subscriber subscriber;
    const QString sid = gateway.subscribe(subscriber.callback()).header("sid");
    QTRY_COMPARE(subscriber.messages.size(), 1);
    // Moving the clock to 1000 makes the new expiry show the renewal counted from now: 1000 + 1800
    // = 2800. The requested 60 seconds is not what is granted.
    tick(gateway.clock, 1000);
    const HttpResponse renewed = gateway.send("SUBSCRIBE", "/event/wan_ip_conn", {"SID: " + sid.toLatin1(), "TIMEOUT: Second-60"});
    QCOMPARE(renewed.statusCode(), 200);
    QCOMPARE(renewed.header("sid"), sid);
    QCOMPARE(renewed.header("timeout"), QStringLiteral("Second-1800"));
    QCOMPARE(gateway.server.subscriptions().subscriptions().value(sid).expiry, quint32(1000 + 1800));
    QTest::qWait(4 * kSecond);
    QCOMPARE(subscriber.messages.size(), 1);
}

void TestEventSubscriptions::refusals_data()
{
    QTest::addColumn<QList<QByteArray>>("headers");

    // The probe only supplies a real listening port, so each refused callback differs from a valid
    // one only in the respect the row tests.
    Subscriber probe;
    const QByteArray port = QByteArray::number(QUrl(probe.callback().mid(1).chopped(1)).port());
    QTest::newRow("unknown SID") << QList<QByteArray>{"SID: uuid:00000000-0000-0000-0000-000000000000"};
    QTest::newRow("neither SID nor CALLBACK") << QList<QByteArray>{"NT: upnp:event"};
    // This is a loopback address other than the requester's, and it is refused just like a host
    // name, https, an empty URL or a public host.
    QTest::newRow("callback to a third address") << QList<QByteArray>{"CALLBACK: <http://127.0.0.2:" + port + "/e>"};
    QTest::newRow("callback by name") << QList<QByteArray>{"CALLBACK: <http://localhost:" + port + "/e>"};
    QTest::newRow("callback not http") << QList<QByteArray>{"CALLBACK: <https://127.0.0.1:" + port + "/e>"};
    QTest::newRow("callback not a URL") << QList<QByteArray>{"CALLBACK: <>"};
    QTest::newRow("callback to a public host") << QList<QByteArray>{"CALLBACK: <http://203.0.113.80/e>"};
}

// 412 Precondition Failed, no subscription and no message anywhere.
void TestEventSubscriptions::refusals()
{
    QFETCH(QList<QByteArray>, headers);
    EventGateway gateway;
    const HttpResponse answer = gateway.send("SUBSCRIBE", "/event/wan_ip_conn", headers);
    QCOMPARE(answer.statusCode(), 412);
    QCOMPARE(answer.reasonPhrase(), QStringLiteral("Precondition Failed"));
    QVERIFY(!answer.hasHeader("sid"));
    QVERIFY(gateway.server.subscriptions().subscriptions().isEmpty());
    // Waiting two seconds and then finding nothing pending shows that no event message was ever
    // queued.
    QTest::qWait(2 * kSecond);
    QCOMPARE(gateway.server.subscriptions().pendingCount(), 0);
}

// Repeating UNSUBSCRIBE with the same SID gets 412, which shows the first call removed the
// subscription. UNSUBSCRIBE with no SID also gets 412.
void TestEventSubscriptions::unsubscribe()
{
    EventGateway gateway;
    Subscriber subscriber;
    const QByteArray sid = gateway.subscribe(subscriber.callback()).header("sid").toLatin1();
    QCOMPARE(gateway.send("UNSUBSCRIBE", "/event/wan_ip_conn", {"SID: " + sid}).statusCode(), 200);
    QVERIFY(gateway.server.subscriptions().subscriptions().isEmpty());
    QCOMPARE(gateway.send("UNSUBSCRIBE", "/event/wan_ip_conn", {"SID: " + sid}).statusCode(), 412);
    QCOMPARE(gateway.send("UNSUBSCRIBE", "/event/wan_ip_conn", {}).statusCode(), 412);
}

// Lower-case "subscribe" gets 404, like GET and NOTIFY, so method names on event paths are matched
// case-sensitively. No body is sent with the 404.
void TestEventSubscriptions::otherMethodsOnEventPaths()
{
    EventGateway gateway;
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("NOTIFY"), QByteArray("subscribe")}) {
        const HttpResponse answer = gateway.send(method, "/event/wan_ip_conn", {});
        QCOMPARE(answer.statusCode(), 404);
        QVERIFY(answer.body().isEmpty());
    }
}

// An addition sends SEQ 1 with the new count to the WANIPConnection subscriber only; an
// update in place sends nothing; a deletion sends SEQ 2.
void TestEventSubscriptions::additionsAndDeletionsAreEvents()
{
    // The wan_common_ifc subscriber must see only its initial message, because mapping changes are
    // events of WANIPConnection alone.
    EventGateway gateway;
    Subscriber ip;
    Subscriber common;
    QCOMPARE(gateway.subscribe(ip.callback()).statusCode(), 200);
    QCOMPARE(gateway.subscribe(common.callback(), "/event/wan_common_ifc").statusCode(), 200);
    QTRY_VERIFY(ip.messages.size() == 1 && common.messages.size() == 1);

    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QTRY_COMPARE(ip.messages.size(), 2);
    QCOMPARE(ip.messages.at(1).seq, 1);
    QCOMPARE(eventProperty(ip.messages.at(1).body, "PortMappingNumberOfEntries"), QStringLiteral("1"));
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 81, kPhone, true, "web", 0), 0); // in place
    // If the in-place update had sent an event, the third message would carry SEQ 2 with a count
    // of 1. Getting SEQ 2 with a count of 0 shows the update sent nothing.
    QCOMPARE(gateway.server.removePort(QHostAddress(), 8080, 1), 0);
    QTRY_COMPARE(ip.messages.size(), 3);
    QCOMPARE(ip.messages.at(2).seq, 2);
    QCOMPARE(eventProperty(ip.messages.at(2).body, "PortMappingNumberOfEntries"), QStringLiteral("0"));
    QTest::qWait(4 * kSecond);
    QCOMPARE(ip.messages.size(), 3);
    QCOMPARE(common.messages.size(), 1);
}

// After close(), the event message caused by addPort cannot connect, and that failure drops the
// subscription, so renewing with the old SID is refused.
void TestEventSubscriptions::aSubscriberThatStopsAnsweringIsDropped()
{
    EventGateway gateway;
    Subscriber subscriber;
    const QString sid = gateway.subscribe(subscriber.callback()).header("sid");
    QTRY_COMPARE(subscriber.messages.size(), 1);
    subscriber.close(); // the next message finds the port closed
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QTRY_VERIFY(gateway.server.subscriptions().subscriptions().isEmpty());
    QCOMPARE(gateway.send("SUBSCRIBE", "/event/wan_ip_conn", {"SID: " + sid.toLatin1()}).statusCode(), 412);
}

// A message not answered within 5 seconds is aborted and counts as failed.
void TestEventSubscriptions::aHangingSubscriberIsAbortedAfterFiveSeconds()
{
    // The pacer is started because the five-second abort is measured on the gateway clock. At 50
    // ms per second that is about 250 ms, well inside the 30-second bound.
    EventGateway gateway;
    gateway.pacer.start();
    Subscriber subscriber;
    gateway.subscribe(subscriber.callback());
    QTRY_COMPARE(subscriber.messages.size(), 1);
    subscriber.hang = true;
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, "web", 0), 0);
    QTRY_COMPARE(subscriber.messages.size(), 2);
    QCOMPARE(gateway.server.subscriptions().pendingCount(), 1);
    // The clock is read only after the second message has arrived, so the check allows at least 4
    // seconds, leaving room for a tick that came between sending and reading.
    const quint32 sent = gateway.clock.seconds();
    QTRY_VERIFY_WITH_TIMEOUT(gateway.server.subscriptions().subscriptions().isEmpty(), 30 * kSecond);
    QVERIFY(gateway.clock.seconds() - sent >= 4);
    QCOMPARE(gateway.server.subscriptions().pendingCount(), 0);
}

// The Subscriber's listener closes when the block ends, before the event loop has run to send the
// initial message. That failure leaves nothing pending and does not remove the subscription.
void TestEventSubscriptions::aFailedInitialMessageKeepsTheSubscription()
{
    EventGateway gateway;
    QString sid;
    {
        Subscriber gone;
        sid = gateway.subscribe(gone.callback()).header("sid");
    } // closed before the initial message leaves
    QTest::qWait(4 * kSecond);
    QCOMPARE(gateway.server.subscriptions().pendingCount(), 0);
    QVERIFY(gateway.server.subscriptions().subscriptions().contains(sid));
}

// The sweep removes what lapsed and aims at the next lapse; without subscriptions it waits
// 1800 seconds.
void TestEventSubscriptions::subscriptionsLapseAfter1800Seconds()
{
    // The first subscription expires at 1800 and the second, made at 600, at 2400. The test calls
    // eventTimeout directly and reads the interval the sweep leaves on eventTimer.
    EventGateway gateway;
    Subscriber subscriber;
    const QString first = gateway.subscribe(subscriber.callback()).header("sid");
    tick(gateway.clock, 600);
    const QString second = gateway.subscribe(subscriber.callback()).header("sid");
    auto *timer = gateway.server.findChild<QTimer *>(QStringLiteral("eventTimer"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1800 * kSecond);

    // At 1799 nothing has lapsed yet, so the sweep keeps both and aims 1800 - 1799 = 1 second
    // ahead.
    tick(gateway.clock, 1199);
    QVERIFY(QMetaObject::invokeMethod(&gateway.server, "eventTimeout"));
    QCOMPARE(gateway.server.subscriptions().subscriptions().size(), 2);
    QCOMPARE(timer->interval(), 1 * kSecond);
    // At 1800 the first subscription lapses. The next lapse is 2400 - 1800 = 600 seconds away.
    tick(gateway.clock, 1);
    QVERIFY(QMetaObject::invokeMethod(&gateway.server, "eventTimeout"));
    QCOMPARE(gateway.server.subscriptions().subscriptions().keys(), QList<QString>{second});
    QCOMPARE(timer->interval(), 600 * kSecond);
    // At 2400 the second subscription lapses. With none left, the sweep falls back to its
    // 1800-second wait.
    tick(gateway.clock, 600);
    QVERIFY(QMetaObject::invokeMethod(&gateway.server, "eventTimeout"));
    QVERIFY(gateway.server.subscriptions().subscriptions().isEmpty());
    QCOMPARE(timer->interval(), 1800 * kSecond);
    Q_UNUSED(first)
}

QTEST_GUILESS_MAIN(TestEventSubscriptions)
#include "tst_eventsubscriptions.moc"
