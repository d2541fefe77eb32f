// SPDX-License-Identifier: GPL-3.0-or-later
// What a peer may cost the gateway server and the event monitor: requests in pieces, the
// size limit, the idle limit, the number of connections. A second lasts 50 ms.
#include "gatewayfixture.h"
#include "upnp/upnpmonitor.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

using namespace gateway;

namespace {

constexpr int kSecond = 50; // ms
const QHostAddress kLoopback(QHostAddress::LocalHost);

UPnPTuning shortSeconds()
{
    UPnPTuning tuning;
    tuning.millisecondsPerSecond = kSecond;
    return tuning;
}

// Reads until the server closes; the bytes, or "(open)" when it did not close in time.
QByteArray readToEnd(QTcpSocket &socket, int timeoutMs)
{
    QByteArray answer;
    const bool closed = QTest::qWaitFor([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    return closed ? answer : QByteArray("(open)");
}

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    // Waits with the event loop running, so the server (in this thread) accepts meanwhile.
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(kLoopback, port);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 2000))
        return nullptr;
    return socket;
}

const QByteArray kDescriptionRequest = "GET /desc/root HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

class TestUPnPConnections : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestInTwoSegmentsIsAnsweredOnce();
    void longHeadWithBodyInPiecesIsAnsweredPromptly();
    void oversizedRequestIsClosedUnanswered();
    void silentPeersAreClosedAfterThirtySeconds_data();
    void silentPeersAreClosedAfterThirtySeconds();
    void atMostSixtyFourConnections_data();
    void atMostSixtyFourConnections();

private:
    // The server under test: the gateway's, or the event monitor.
    std::unique_ptr<Gateway> m_gateway;
    std::unique_ptr<UPnPMonitor> m_monitor;
    HttpServer *server(const QString &which);
};

void TestUPnPConnections::init()
{
    m_gateway = std::make_unique<Gateway>();
    m_gateway->server.setTuning(shortSeconds());
    QVERIFY(m_gateway->server.listen(kLoopback, 0));
    m_monitor = std::make_unique<UPnPMonitor>();
    m_monitor->setTuning(shortSeconds());
    QVERIFY(m_monitor->listen(kLoopback, 0));
}

void TestUPnPConnections::cleanup()
{
    m_monitor.reset();
    m_gateway.reset();
}

HttpServer *TestUPnPConnections::server(const QString &which)
{
    return which == QLatin1String("monitor") ? static_cast<HttpServer *>(m_monitor.get()) : &m_gateway->server;
}

void TestUPnPConnections::requestInTwoSegmentsIsAnsweredOnce()
{
    auto socket = connectTo(m_gateway->server.serverPort());
    QVERIFY(socket);
    const QByteArray body = "<s:Envelope/>";
    socket->write("POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1"
                  "#GetStatusInfo\"\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n");
    QTest::qWait(3 * kSecond);
    QVERIFY(socket->readAll().isEmpty());
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    socket->write(body);
    const QByteArray answer = readToEnd(*socket, 2000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QCOMPARE(answer.count("HTTP/1.1 "), 1);
    QVERIFY(answer.contains("<NewConnectionStatus>Connected</NewConnectionStatus>"));
}

// A head of thousands of lines, then its body a byte at a time: each piece costs the server
// only its own bytes. Reading the whole head again for every piece, and each header line
// against all the others, kept the thread busy for many seconds (far more under
// AddressSanitizer) while every other connection, timer and DHCP answer waited. The server
// keeps its 30-second idle limit here, so only the time taken can tell.
void TestUPnPConnections::longHeadWithBodyInPiecesIsAnsweredPromptly()
{
    Gateway gateway;
    QVERIFY(gateway.server.listen(kLoopback, 0));
    auto socket = connectTo(gateway.server.serverPort());
    QVERIFY(socket);
    const QByteArray body(200, ' '); // GetStatusInfo reads no argument
    QByteArray head = "POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction: \"urn:schemas-upnp-org:service:"
                      "WANIPConnection:1#GetStatusInfo\"\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n";
    for (int line = 0; head.size() < 49000; ++line)
        head += 'h' + QByteArray::number(line) + ":\r\n";
    QElapsedTimer clock;
    clock.start();
    socket->write(head + "\r\n");
    for (const char byte : body) {
        QVERIFY(socket->waitForBytesWritten(1000));
        QTest::qWait(5);
        socket->write(QByteArray(1, byte));
    }
    const QByteArray answer = readToEnd(*socket, 60000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200).constData());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed()) + QLatin1String(" ms")));
}

void TestUPnPConnections::oversizedRequestIsClosedUnanswered()
{
    for (const QString &which : {QStringLiteral("gateway"), QStringLiteral("monitor")}) {
        auto socket = connectTo(server(which)->serverPort());
        QVERIFY(socket);
        socket->write("NOTIFY / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + QByteArray(50000, 'x'));
        QCOMPARE(readToEnd(*socket, 3000), QByteArray());
    }
}

void TestUPnPConnections::silentPeersAreClosedAfterThirtySeconds_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("sent");

    for (const char *which : {"gateway", "monitor"}) {
        QTest::addRow("%s, nothing", which) << which << QByteArray();
        QTest::addRow("%s, half a head", which) << which << QByteArray("GET /desc/root HTTP/1.1\r\nHost: x\r\n");
        QTest::addRow("%s, body short", which) << which
                                               << QByteArray("NOTIFY / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    }
}

void TestUPnPConnections::silentPeersAreClosedAfterThirtySeconds()
{
    QFETCH(QString, which);
    QFETCH(QByteArray, sent);
    auto socket = connectTo(server(which)->serverPort());
    QVERIFY(socket);
    socket->write(sent);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(readToEnd(*socket, 60 * kSecond), QByteArray());
    QVERIFY2(elapsed.elapsed() >= 28 * kSecond, qPrintable(QString::number(elapsed.elapsed())));
    QTRY_COMPARE(server(which)->connectionCount(), 0);
}

void TestUPnPConnections::atMostSixtyFourConnections_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("gateway") << "gateway";
    QTest::newRow("monitor") << "monitor";
}

// Sixty-four silent peers hold every place; the next one is closed at once. When one of
// them goes, a request is answered again.
void TestUPnPConnections::atMostSixtyFourConnections()
{
    QFETCH(QString, which);
    HttpServer *listener = server(which);
    UPnPTuning longer; // the silent peers must outlast the test
    longer.millisecondsPerSecond = 1000;
    listener->setTuning(longer);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(connectTo(listener->serverPort()));
        QVERIFY(held.back());
    }
    QTRY_COMPARE(listener->connectionCount(), 64);
    auto refused = connectTo(listener->serverPort());
    QVERIFY(refused);
    refused->write(kDescriptionRequest);
    QCOMPARE(readToEnd(*refused, 10 * kSecond), QByteArray());
    QCOMPARE(listener->connectionCount(), 64);

    held.front()->abort();
    QTRY_COMPARE(listener->connectionCount(), 63);
    auto accepted = connectTo(listener->serverPort());
    QVERIFY(accepted);
    accepted->write(kDescriptionRequest);
    QVERIFY(readToEnd(*accepted, 2000).startsWith("HTTP/1.1 200 OK\r\n"));
}

QTEST_GUILESS_MAIN(TestUPnPConnections)
#include "tst_upnpconnections.moc"
