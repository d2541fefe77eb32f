// SPDX-License-Identifier: GPL-3.0-or-later
// One host flooding the translation with new flows: the other users keep their service, and
// what the flood may hold in the tables is bounded and purged again. Topology: faultlab.h;
// user1 floods from inside, or the internet host from outside, while user2 (which has a
// UPnP mapping of TCP port 18080 to its own port 80) looks things up, downloads and opens
// new flows.
#include "faultlab.h"

#include "engine/porttable.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

constexpr int kMappedPort = 18080;
constexpr int kFloodSeconds = 10;
// The other user's flows of one round leave at most a few hundred mappings (UDP ones stay
// 180 seconds): a table within this of where it stood before a flood is back to normal.
constexpr int kQuiet = 500;

} // namespace

class TestFloodShare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void flood_data();
    void flood();

private:
    // Waits until both tables hold at most `limit` mappings.
    bool waitForTables(const FaultLab::NatSizes &limit, int timeoutMs, qint64 *tookMs = nullptr);
    void warmUp();

    std::unique_ptr<FaultLab> m_lab;
    QString m_flooder, m_user;
    QByteArray m_userAddress;
};

void TestFloodShare::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_lab = std::make_unique<FaultLab>(2);
    QVERIFY(m_lab->build());
    QVERIFY(m_lab->startServers());
    QVERIFY2(m_lab->startRunner(), m_lab->runner().output().constData());
    m_flooder = m_lab->users.at(0);
    m_user = m_lab->users.at(1);
    QVERIFY(!m_lab->lease(m_flooder).isEmpty());
    m_userAddress = m_lab->lease(m_user);
    QVERIFY(!m_userAddress.isEmpty());
    // user2's service behind a mapping of its own, as a game console's would be. The
    // hotspot's external address is a documentation one, which upnpc calls reserved (-i).
    m_lab->lab().start(m_user, {"busybox", "httpd", "-f", "-p", "80", "-h", m_lab->dir().path("www")});
    const Lab::Result mapped = m_lab->lab().run(m_user, {"upnpc", "-i", "-e", "console", "-a", QString::fromLatin1(m_userAddress),
                                                         "80", QString::number(kMappedPort), "TCP"});
    QVERIFY2(mapped.out.contains("is redirected to internal"), mapped.out.constData());
    warmUp();
}

void TestFloodShare::cleanupTestCase()
{
    m_lab.reset();
}

bool TestFloodShare::waitForTables(const FaultLab::NatSizes &limit, int timeoutMs, qint64 *tookMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const int from = m_lab->runner().output().size();
    while (elapsed.elapsed() < timeoutMs) {
        QTest::qWait(1000);
        const FaultLab::NatSizes now = m_lab->lastNat(from);
        if (now.udp >= 0 && now.udp <= limit.udp && now.tcp <= limit.tcp) {
            if (tookMs)
                *tookMs = elapsed.elapsed();
            return true;
        }
    }
    return false;
}

// Once through everything the other user does, so that what the runner makes on first use
// (sockets, buffers) is there before its descriptors and threads are counted.
void TestFloodShare::warmUp()
{
    QProcess *flows = m_lab->startFlows(m_user, 10, 10, 2);
    QCOMPARE(m_lab->dnsAnswered(m_user, 1), 1);
    QVERIFY(m_lab->download(m_user));
    const FaultLab::FlowFigures figures = FaultLab::flowFigures(flows, 30000);
    QVERIFY2(figures.finished && figures.failed == 0, figures.line + figures.errors);
}

void TestFloodShare::flood_data()
{
    QTest::addColumn<bool>("fromOutside");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("bound"); // what the flood may hold in its table at most

    // 100,000 remote endpoints from one source port: one external port serves them all,
    // so only the client's count of mappings can run out.
    QTest::newRow("100,000 destinations")
        << false << QStringList{"--target", "10.200.0.0", "--ports", "9", "--destinations", "100000"}
        << PortTable::kMaxMappingsPerClient;
    // Every source port to one remote endpoint, the gateway's DNS: without a share, the
    // external ports towards the DNS server run out for everyone.
    QTest::newRow("every source port to the DNS server")
        << false
        << QStringList{"--target", FaultLab::kGateway, "--ports", "53", "--destinations", "1", "--source-ports",
                       "1024-65535"}
        << PortTable::kMaxMappingsPerClient;
    // SYNs from outside at user2's mapped port, from every source port: each would make a
    // mapping for user2.
    QTest::newRow("SYN flood at a mapped port")
        << true
        << QStringList{"--protocol", "tcp", "--target", FaultLab::kPublic, "--ports", QString::number(kMappedPort),
                       "--destinations", "1", "--source-ports", "1024-65535"}
        << PortTable::kMaxInboundPerClient;
}

void TestFloodShare::flood()
{
    QFETCH(bool, fromOutside);
    QFETCH(QStringList, arguments);
    QFETCH(int, bound);
    QVERIFY2(waitForTables({2 * kQuiet, 2 * kQuiet, 0}, 60000), "the tables did not settle before the flood");
    const FaultLab::ProcessFigures before = m_lab->runnerFigures();
    const int from = m_lab->runner().output().size();
    const FaultLab::NatSizes settled = m_lab->lastNat();

    QProcess *flood = m_lab->lab().start(fromOutside ? m_lab->internet : m_flooder,
                                         QStringList{TARNWICK_SOAK, "flood", "--rate", "15000", "--seconds",
                                                     QString::number(kFloodSeconds)}
                                             + arguments);
    QTest::qWait(2500);
    // The other user while the flood runs: new flows, look-ups and a download.
    QProcess *flows = m_lab->startFlows(m_user, 50, 50, 5);
    const int answered = m_lab->dnsAnswered(m_user, 6);
    const bool downloaded = m_lab->download(m_user);
    const FaultLab::FlowFigures figures = FaultLab::flowFigures(flows, 30000);
    const FaultLab::ProcessFigures during = m_lab->runnerFigures();
    QVERIFY(flood->state() == QProcess::NotRunning || flood->waitForFinished((kFloodSeconds + 10) * 1000));
    const QByteArray floodLine = flood->readAllStandardOutput().trimmed();
    const FaultLab::NatSizes peak = m_lab->peakNat(from);
    qint64 purgedMs = -1;
    const bool purged = waitForTables({settled.tcp + kQuiet, settled.udp + kQuiet, 0}, 60000, &purgedMs);
    const FaultLab::ProcessFigures after = m_lab->runnerFigures();
    // The mapped service itself, once the flood's half-open mappings are purged.
    const Lab::Result service = m_lab->lab().run(m_lab->internet, {"curl", "-sS", "--max-time", "5", "-o", "/dev/null", "-w",
                                                                   "%{http_code}",
                                                                   QStringLiteral("http://%1:%2/cgi-bin/peer").arg(FaultLab::kPublic).arg(kMappedPort)});

    qInfo("%s", floodLine.constData());
    qInfo("other user during the flood: %d of 6 look-ups answered, download %s, flows: %s", answered,
          downloaded ? "whole" : "FAILED", figures.line.constData());
    qInfo("tables: tcp %d, udp %d before; tcp %d, udp %d at the peak; back %s", settled.tcp, settled.udp, peak.tcp,
          peak.udp, purged ? qPrintable(QStringLiteral("after %1 s").arg(purgedMs / 1000.0)) : "NOT within 60 s");
    QByteArrayList sizes;
    for (const QByteArray &line : m_lab->runner().output().mid(from).split('\n'))
        if (line.startsWith("nat "))
            sizes << line.mid(4).replace(' ', ',');
    qInfo("every second: %s", sizes.join(' ').constData());
    qInfo("runner: %lld KiB before, %lld KiB during, %lld KiB after; threads %d/%d; descriptors %d/%d", before.rssKib,
          during.rssKib, after.rssKib, before.threads, after.threads, before.descriptors, after.descriptors);
    qInfo("mapped service after the flood: HTTP %s", service.out.constData());

    QCOMPARE(answered, 6);
    QVERIFY(downloaded);
    QVERIFY2(figures.finished && figures.failed == 0 && figures.corrupt == 0 && figures.completed >= 100,
             figures.line + figures.errors);
    const int growth = std::max(peak.tcp - settled.tcp, peak.udp - settled.udp);
    QVERIFY2(growth <= bound + kQuiet, qPrintable(QStringLiteral("the tables grew by %1").arg(growth)));
    QVERIFY(purged);
    QCOMPARE(service.out, QByteArray("200"));
    QCOMPARE(after.threads, before.threads);
    QCOMPARE(after.descriptors, before.descriptors);
}

QTEST_GUILESS_MAIN(TestFloodShare)
#include "tst_floodshare.moc"
