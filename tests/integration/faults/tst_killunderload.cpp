// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-headless killed (SIGKILL) at random moments while it starts and while it carries
// traffic, twenty times: each time both adapters carry the host's own traffic again within a
// second, nothing of the run is left but the gateway address, and a new start takes that
// over and works. Topology: faultlab.h; user1 keeps flows running through the hotspot the
// whole time, user2 pings the Internet side every 20 ms, and the hotspot itself talks to
// the upstream router and to user1 five times a second, as a host uses its adapters (so its
// neighbour entries are current: an entry that has to be learnt anew right at the kill
// waits for the kernel's next ARP try, a second later).
//
// The moments come from a seeded generator; the seed is printed, and TARNWICK_KILL_SEED
// repeats a run.
#include "faultlab.h"

#include "tests/lab/hostfacts.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

constexpr int kKills = 20;
constexpr int kRecoveryMs = 1000;

} // namespace

class TestKillUnderLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedAtRandomMoments();

private:
    // What records the killed runs (`pids`) left: SysV shared memory segments they created
    // (Qt keeps an instance record in one) and the files of their temporary folder (where
    // Qt keeps the key files of its segments and semaphores). Only the runs' own, since
    // other programs of the machine make and remove records of their own meanwhile.
    QStringList recordsLeft(const QSet<qint64> &pids) const;
    // A lease and a page through the translation: the run works.
    bool sharingWorks(const QString &host, bool leaseToo);

    std::unique_ptr<FaultLab> m_lab;
    std::unique_ptr<HostFacts> m_facts;
    QByteArray m_loadAddress;
    qint64 m_startMs = 0; // how long a start takes here
};

void TestKillUnderLoad::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_lab = std::make_unique<FaultLab>(2);
    m_facts = std::make_unique<HostFacts>(m_lab->lab());
    QVERIFY(m_lab->build());
    QVERIFY(m_lab->startServers());
    QElapsedTimer start;
    start.start();
    QVERIFY2(m_lab->startRunner(), m_lab->runner().output().constData());
    m_startMs = start.elapsed();
    m_loadAddress = m_lab->lease(m_lab->users.at(0));
    QVERIFY(!m_loadAddress.isEmpty());
    QVERIFY(!m_lab->lease(m_lab->users.at(1)).isEmpty());
}

void TestKillUnderLoad::cleanupTestCase()
{
    m_facts.reset();
    m_lab.reset();
}

QStringList TestKillUnderLoad::recordsLeft(const QSet<qint64> &pids) const
{
    QStringList left;
    QFile segments("/proc/sysvipc/shm");
    if (!segments.open(QIODevice::ReadOnly))
        return {"/proc/sysvipc/shm unreadable"};
    const QByteArrayList lines = segments.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) { // key shmid perms size cpid lpid ...
        const QByteArrayList words = lines[i].simplified().split(' ');
        if (words.size() > 4 && pids.contains(words[4].toLongLong()))
            left << "segment " + QString::fromLatin1(words[1]) + " of pid " + QString::fromLatin1(words[4]);
    }
    for (const QString &file : QDir(m_lab->runnerTemporaryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        left << "file " + file;
    return left;
}

bool TestKillUnderLoad::sharingWorks(const QString &host, bool leaseToo)
{
    if (leaseToo && m_lab->lease(host).isEmpty())
        return false;
    const Lab::Result peer = m_lab->lab().run(host, {"curl", "-sS", "--max-time", "5", "--retry", "3", "--retry-all-errors",
                                                     "--retry-delay", "1", "http://" + FaultLab::kServer + "/cgi-bin/peer"},
                                              30000);
    return peer.out.trimmed() == FaultLab::kPublic.toLatin1();
}

void TestKillUnderLoad::killedAtRandomMoments()
{
    QSet<qint64> runs;
    const quint32 seed = qEnvironmentVariableIsSet("TARNWICK_KILL_SEED")
        ? quint32(qEnvironmentVariableIntValue("TARNWICK_KILL_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    const QString loader = m_lab->users.at(0);
    QProcess *flows = m_lab->startFlows(loader, 100, 100, 600);
    QProcess *pings = m_lab->lab().start(m_lab->users.at(1), {"ping", "-n", "-q", "-i", "0.02", FaultLab::kServer});
    QProcess *hostUp = m_lab->lab().start(m_lab->hotspot, {"ping", "-n", "-q", "-i", "0.2", FaultLab::kUpstream});
    QProcess *hostDown = m_lab->lab().start(m_lab->hotspot, {"ping", "-n", "-q", "-i", "0.2", QString::fromLatin1(m_loadAddress)});
    for (QProcess *process : {flows, pings, hostUp, hostDown})
        QVERIFY(process->state() == QProcess::Running);
    QTest::qWait(3000); // the flows under way
    qInfo("a start takes %lld ms here", m_startMs);

    qint64 slowest = 0;
    int duringStart = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        // Even kills strike at any moment of a start, odd ones once the run carries traffic;
        // the first run is the one started above.
        const bool whileStarting = kill % 2 == 0;
        if (kill > 1)
            QVERIFY2(m_lab->startRunner({}, !whileStarting), m_lab->runner().output().constData());
        HeadlessRunner &runner = m_lab->runner();
        const int delayMs = int(whileStarting ? random.bounded(quint32(std::max<qint64>(50, m_startMs)))
                                              : 300 + random.bounded(3000u));
        QTest::qWait(delayMs);
        runner.read();
        const bool started = runner.output().contains("state Started");
        duringStart += !started;

        runs.insert(runner.process()->processId());
        runner.process()->kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        const QVector<qint64> echo = m_lab->echoTimes(m_lab->hotspot, {FaultLab::kUpstream, QString::fromLatin1(m_loadAddress)}, 5000);
        const qint64 publicMs = echo[0];
        const qint64 privateMs = echo[1];
        QTRY_VERIFY_WITH_TIMEOUT(runner.engineTaps().isEmpty(), kRecoveryMs);
        const qint64 tapsGoneMs = sinceKill.elapsed();
        QVERIFY(runner.process()->state() == QProcess::NotRunning || runner.process()->waitForFinished(5000));
        qInfo("kill %2d after %4d ms (%s): host traffic back on pub0 after %lld ms, on lan0 after %lld ms; TAPs gone within %lld ms",
              kill, delayMs, started ? "started" : "starting", publicMs, privateMs, tapsGoneMs);
        QVERIFY2(publicMs >= 0 && publicMs <= kRecoveryMs, qPrintable(QStringLiteral("pub0 after %1 ms").arg(publicMs)));
        QVERIFY2(privateMs >= 0 && privateMs <= kRecoveryMs, qPrintable(QStringLiteral("lan0 after %1 ms").arg(privateMs)));
        slowest = std::max({slowest, publicMs, privateMs});
        // Nothing but the gateway address: no TAP, no other address, no record.
        QCOMPARE(m_facts->addresses(m_lab->hotspot, "pub0"), QStringList{FaultLab::kPublic});
        const QStringList lan = m_facts->addresses(m_lab->hotspot, "lan0");
        QVERIFY2(lan.isEmpty() || lan == QStringList{FaultLab::kGateway}, qPrintable(lan.join(' ')));
        const QStringList left = recordsLeft(runs);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }
    qInfo("%d kills while starting, %d while carrying traffic; slowest recovery %lld ms", duringStart, kKills - duringStart,
          slowest);

    // A start after the last kill takes the address over and works: leases, translation,
    // the tables, and its stop removes the address again.
    QVERIFY2(m_lab->startRunner(), m_lab->runner().output().constData());
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->runner().engineTaps().size() >= 2, 3000);
    QVERIFY(m_facts->hasAddress(m_lab->hotspot, "lan0", FaultLab::kGateway));
    QVERIFY(sharingWorks(m_lab->users.at(1), true));
    QVERIFY(sharingWorks(loader, false));
    QVERIFY(m_lab->runner().stop());
    QVERIFY(!m_facts->hasAddress(m_lab->hotspot, "lan0", FaultLab::kGateway));
    QVERIFY(m_lab->runner().engineTaps().isEmpty());
    for (QProcess *process : {flows, pings, hostUp, hostDown})
        Lab::stop(process);
}

QTEST_GUILESS_MAIN(TestKillUnderLoad)
#include "tst_killunderload.moc"
