// SPDX-License-Identifier: GPL-3.0-or-later
// The facade with its real worker in a lab host: a stop asked for while starting, and
// terminate() while sharing, which stops first and then quits.
//
//   phone eth0 ── lan0 [hotspot] pub0 198.51.100.2 ── eth0 [upstream] 198.51.100.1
//
// The hotspot has no default route, so a run with pub0 as its Internet side waits for one.
#include "app/applicationidentity.h"
#include "app/backend.h"
#include "tests/lab/hostfacts.h"
#include "tests/lab/lab.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestBackEndLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stopWhileStartingEndsTheStart();
    // Last: after the quit no event loop of this thread runs again.
    void terminateWhileSharingStopsThenQuits();

private:
    bool waitForState(BackEnd::State state, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return m_backend->state() == state; }, timeoutMs);
    }

    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<HostFacts> m_facts;
    Lab::SharingHosts m_hosts;
    std::unique_ptr<BackEnd> m_backend;
};

void TestBackEndLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_lab = std::make_unique<Lab>();
    m_facts = std::make_unique<HostFacts>(*m_lab);
    QVERIFY(m_lab->addSharingHosts(m_hosts));
    m_lab->writeEtcFile(m_hosts.hotspot, "resolv.conf", "nameserver 198.51.100.1\n");
    // The worker's thread, and the engines it starts, take the hotspot's namespace.
    QVERIFY(m_lab->enter(m_hosts.hotspot));
    m_backend = std::make_unique<BackEnd>();
    m_lab->leave();
}

void TestBackEndLab::cleanupTestCase()
{
    m_backend.reset();
    m_lab.reset();
}

void TestBackEndLab::stopWhileStartingEndsTheStart()
{
    m_backend->setPublicNetworkInterfaceName("pub0");
    m_backend->setPrivateNetworkInterfaceName("lan0");
    m_backend->startStop();
    QVERIFY(QTest::qWaitFor([&] { return m_backend->startingText() == "Aucune connexion à Internet..."; }, 30000));
    QCOMPARE(m_backend->state(), BackEnd::Starting);
    m_backend->startStop();
    QVERIFY(waitForState(BackEnd::Stopped));
    QVERIFY(!m_facts->hasAddress(m_hosts.hotspot, "lan0", "192.168.51.1"));
}

void TestBackEndLab::terminateWhileSharingStopsThenQuits()
{
    m_backend->setPublicNetworkInterfaceName("nosharing");
    m_backend->setPrivateNetworkInterfaceName("lan0");
    m_backend->startStop();
    QVERIFY(waitForState(BackEnd::Started));
    QVERIFY(m_facts->hasAddress(m_hosts.hotspot, "lan0", "192.168.51.1"));

    QSignalSpy states(m_backend.get(), &BackEnd::stateChanged);
    QEventLoop loop; // QCoreApplication::quit() ends it with 0
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
    QTimer::singleShot(0, m_backend.get(), &BackEnd::terminate);
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(states.count(), 2); // Stopping, Stopped: the quit came after the stop
    QCOMPARE(m_backend->state(), BackEnd::Stopped);
    QVERIFY(!m_facts->hasAddress(m_hosts.hotspot, "lan0", "192.168.51.1"));
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    setApplicationIdentity();
    QApplication application(argc, argv);
    TestBackEndLab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backendlab.moc"
