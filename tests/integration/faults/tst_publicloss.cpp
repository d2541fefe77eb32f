// SPDX-License-Identifier: GPL-3.0-or-later
// The Internet side lost while flows run: its carrier goes, and it comes back with another
// address (or the same). The worker's restart path rebuilds the Internet side, flows started
// afterwards work and leave through the new address, and each restart leaves the runner
// with the threads and descriptors it had. Topology: faultlab.h; the internet host also
// holds 192.0.2.1/24, the gateway of the hotspot's second address 192.0.2.2. user1 keeps
// flows running the whole time and user2 downloads and pings while the side is lost.
#include "faultlab.h"

#include "tests/lab/hostfacts.h"

#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

struct PublicSide {
    QString address; // on pub0, /24
    QString gateway;
};

// Literals: the lab's own constants live in another file, and may not be there yet.
const PublicSide kFirst{QStringLiteral("198.51.100.2"), QStringLiteral("198.51.100.1")};
const PublicSide kSecond{QStringLiteral("192.0.2.2"), QStringLiteral("192.0.2.1")};

} // namespace

class TestPublicLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void carrierLostAndRenumbered();

private:
    // The address a request from `host` reaches the server from, or what went wrong.
    QByteArray sourceSeen(const QString &host);
    // Moves pub0 from one side to the other while the carrier is down (same side: only the
    // carrier goes and comes back).
    void renumber(const PublicSide &from, const PublicSide &to);

    std::unique_ptr<FaultLab> m_lab;
    std::unique_ptr<HostFacts> m_facts;
};

void TestPublicLoss::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_lab = std::make_unique<FaultLab>(2);
    m_facts = std::make_unique<HostFacts>(m_lab->lab());
    QVERIFY(m_lab->build());
    m_lab->lab().addAddress(m_lab->internet, "eth0", kSecond.gateway + "/24");
    QVERIFY(m_lab->startServers());
    QVERIFY2(m_lab->startRunner(), m_lab->runner().output().constData());
    for (const QString &user : m_lab->users)
        QVERIFY(!m_lab->lease(user).isEmpty());
}

void TestPublicLoss::cleanupTestCase()
{
    m_facts.reset();
    m_lab.reset();
}

QByteArray TestPublicLoss::sourceSeen(const QString &host)
{
    const Lab::Result r = m_lab->lab().run(host, {"curl", "-sS", "--max-time", "5", "--retry", "3", "--retry-all-errors",
                                                  "--retry-delay", "1", "http://" + FaultLab::kServer + "/cgi-bin/peer"},
                                           30000);
    return r.exitCode == 0 ? r.out.trimmed() : "failed: " + r.err;
}

void TestPublicLoss::renumber(const PublicSide &from, const PublicSide &to)
{
    QCOMPARE(m_lab->lab().ip(m_lab->internet, {"link", "set", "eth0", "down"}).exitCode, 0);
    const int lost = m_lab->runner().output().size();
    const int restarting = m_lab->runner().waitFor("state Restarting", 12000, lost);
    QVERIFY2(restarting >= 0, m_lab->runner().output().mid(lost).constData());
    // Waiting for the Internet side again (the lines of the tables' sizes come in between).
    const auto waitingTwice = [&] {
        m_lab->runner().read();
        return m_lab->runner().output().mid(restarting).count("event NoInternet\n") >= 2;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(waitingTwice(), m_lab->runner().output().mid(lost).constData(), 6000);
    QVERIFY(m_lab->runner().engineTaps().isEmpty());
    if (to.address != from.address) {
        m_lab->lab().addAddress(m_lab->hotspot, "pub0", to.address + "/24");
        QCOMPARE(m_lab->lab().ip(m_lab->hotspot, {"addr", "del", from.address + "/24", "dev", "pub0"}).exitCode, 0);
    }
    QCOMPARE(m_lab->lab().ip(m_lab->internet, {"link", "set", "eth0", "up"}).exitCode, 0);
    QCOMPARE(m_lab->lab().ip(m_lab->hotspot, {"route", "replace", "default", "via", to.gateway}).exitCode, 0);
    QVERIFY2(m_lab->runner().waitFor("state Started", 20000, restarting) >= 0,
             m_lab->runner().output().mid(lost).constData());
    QCOMPARE(m_lab->runner().states(lost),
             (QByteArrayList{"Restarting", "ConfiguringInternet", "InternetConfigured", "Started"}));
}

void TestPublicLoss::carrierLostAndRenumbered()
{
    const QString loader = m_lab->users.at(0);
    const QString user = m_lab->users.at(1);
    QProcess *flows = m_lab->startFlows(loader, 100, 100, 600);
    QCOMPARE(sourceSeen(user), kFirst.address.toLatin1());
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->runner().engineTaps().size() >= 2, 3000);
    const FaultLab::ProcessFigures settled = m_lab->runnerFigures();

    const QVector<QPair<PublicSide, PublicSide>> moves{{kFirst, kSecond}, {kSecond, kFirst}, {kFirst, kFirst}};
    for (const auto &[from, to] : moves) {
        // While the side is lost, user2 downloads (slowly) and pings through it.
        QProcess *download = m_lab->lab().start(user, {"curl", "-sS", "--limit-rate", "100k", "-o", "/dev/null",
                                                       "http://" + FaultLab::kServer + "/blob"});
        QProcess *ping = m_lab->lab().start(user, {"ping", "-n", "-q", "-i", "0.05", FaultLab::kServer});
        QTest::qWait(1000);
        renumber(from, to);
        if (QTest::currentTestFailed())
            return;
        Lab::stop(download);
        Lab::stop(ping);

        // Afterwards: new flows, a new lease, DNS, and the new address on the Internet side.
        QTRY_VERIFY_WITH_TIMEOUT(m_lab->runner().engineTaps().size() >= 2, 3000);
        QProcess *fresh = m_lab->startFlows(user, 50, 50, 4);
        QCOMPARE(sourceSeen(user), to.address.toLatin1());
        QCOMPARE(m_lab->dnsAnswered(user, 2), 2);
        QVERIFY(m_lab->download(user));
        const FaultLab::FlowFigures figures = FaultLab::flowFigures(fresh, 30000);
        const FaultLab::ProcessFigures now = m_lab->runnerFigures();
        qInfo("%s -> %s: flows after the restart: %s; runner %lld KiB, %d threads, %d descriptors",
              qPrintable(from.address), qPrintable(to.address), figures.line.constData(), now.rssKib, now.threads,
              now.descriptors);
        QVERIFY2(figures.finished && figures.failed == 0 && figures.corrupt == 0 && figures.completed >= 100,
                 figures.line + figures.errors);
        QCOMPARE(now.threads, settled.threads);
        QCOMPARE(now.descriptors, settled.descriptors);
        QVERIFY(!m_lab->lease(user).isEmpty());
    }
    // The flows that ran through all of it: no byte arrived changed.
    QVERIFY(m_lab->runner().stop());
    Lab::stop(flows, 25000);
    const FaultLab::FlowFigures survived = FaultLab::flowFigures(flows, 5000);
    qInfo("flows that ran throughout: %s", survived.line.constData());
    QVERIFY2(survived.finished && survived.corrupt == 0, survived.line + survived.errors);
}

QTEST_GUILESS_MAIN(TestPublicLoss)
#include "tst_publicloss.moc"
