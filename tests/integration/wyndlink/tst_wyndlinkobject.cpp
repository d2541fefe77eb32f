// SPDX-License-Identifier: GPL-3.0-or-later
// The program's Wyndlink object with the real library and the radio simulator: which
// adapter it takes for the running group.
//
// The test enters the lab host "hotspot", whose simulated daemon has the radio wls1 with a
// P2P device. The radio first joins the open network "Upstream" as a station, so it runs and
// its description says "Wi-Fi Direct": the adapter the access point uses must still be the
// group's own interface, and none while that interface does not run.
#include "platform/wifidirect.h"
#include "spot/networkinterface.h"
#include "tests/lab/lab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "wireless/wyndlink.h"

#include <QtTest>

#include <memory>

class TestWyndlinkObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void radioRunsAsAStation();
    void theGroupsInterfaceNeverTheRadio();
    void aGroupInterfaceThatDoesNotRunIsNone();
    void radioSwitchedOffStopsIt();

private:
    NetworkInterface hostInterface(const QString &name);

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::unique_ptr<Wyndlink> m_wyndlink;
    QString m_hotspot, m_upstream;
};

void TestWyndlinkObject::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    m_lab = std::make_unique<Lab>();
    m_hotspot = m_lab->addHost("hotspot");
    m_upstream = m_lab->addHost("upstream");
    QVERIFY(!m_hotspot.isEmpty() && !m_upstream.isEmpty());
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start({"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl"),
                                 "--radio", "daemon=hotspot,ifname=wls1,caps=p2p", "--network",
                                 "ssid=Upstream,security=open,uplink=" + m_upstream + ":up0"}),
             m_simulator->errors().constData());
    QVERIFY(m_dir->write("system/Orrinsby/TarnwickSystem.conf",
                         "[wlan]\ncontrolDirectory=" + QFile::encodeName(m_dir->path("ctrl")) + '\n'));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->path("system")));
    QVERIFY(m_lab->enter(m_hotspot));
}

void TestWyndlinkObject::cleanupTestCase()
{
    m_wyndlink.reset();
    if (m_lab)
        m_lab->leave();
    m_simulator.reset();
    m_lab.reset();
    m_dir.reset();
}

NetworkInterface TestWyndlinkObject::hostInterface(const QString &name)
{
    return NetworkInterface::findByName(name, NetworkInterface::interfaces(NetworkInterface::EthernetAndWireless));
}

void TestWyndlinkObject::radioRunsAsAStation()
{
    SimulatedStation radio(m_dir->path("ctrl/wls1"));
    QVERIFY(radio.open());
    QVERIFY(radio.join("Upstream", SimulatedStation::Security::Open, {}));
    QVERIFY(!radio.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QTRY_VERIFY(hostInterface("wls1").flags().testFlag(QNetworkInterface::IsRunning));
    const NetworkInterface wls1 = hostInterface("wls1");
    QVERIFY2(wls1.description().endsWith(QLatin1String(" (Wi-Fi Direct)")), qPrintable(wls1.description()));
    QCOMPARE(wls1.type(), int(NetworkInterface::Wireless));
}

void TestWyndlinkObject::theGroupsInterfaceNeverTheRadio()
{
    m_wyndlink = std::make_unique<Wyndlink>(
        std::make_unique<WlanLibrary>(QStringList{QStringLiteral(TARNWICK_WYNDLINK_LIBRARY_PATH)}));
    QVERIFY(!m_wyndlink->networkInterface().isValid());
    m_wyndlink->setAvailable(true);
    QVERIFY(m_wyndlink->isAvailable());
    m_wyndlink->setNetworkName(QStringLiteral("Direct"));
    m_wyndlink->setNetworkKey(QStringLiteral("direct passphrase"));
    QVERIFY(m_wyndlink->start());
    QTRY_COMPARE(m_wyndlink->state(), Wyndlink::Started);
    const NetworkInterface adapter = m_wyndlink->networkInterface();
    QCOMPARE(adapter.name(), QStringLiteral("p2p-wls1-0"));
    QVERIFY(platform::wifidirect::isGroupDescription(adapter.description()));
    // The radio comes first, runs and says "Wi-Fi Direct" as well.
    const NetworkInterface radio = hostInterface("wls1");
    QVERIFY(radio.index() < adapter.index());
    QVERIFY(radio.flags().testFlag(QNetworkInterface::IsRunning));
    QVERIFY(radio.description().contains(QLatin1String("Wi-Fi Direct")));
}

void TestWyndlinkObject::aGroupInterfaceThatDoesNotRunIsNone()
{
    QCOMPARE(m_lab->ip(m_hotspot, {"link", "set", "dev", "p2p-wls1-0", "down"}).exitCode, 0);
    QVERIFY(hostInterface("p2p-wls1-0").isValid());
    QVERIFY(!m_wyndlink->networkInterface().isValid());
    QCOMPARE(m_lab->ip(m_hotspot, {"link", "set", "dev", "p2p-wls1-0", "up"}).exitCode, 0);
    QTRY_COMPARE(m_wyndlink->networkInterface().name(), QStringLiteral("p2p-wls1-0"));
}

void TestWyndlinkObject::radioSwitchedOffStopsIt()
{
    // The change comes from the library's thread, queued to this one as to the worker (the
    // state word is written before the signal goes, so the state alone says nothing of it).
    QList<Wyndlink::State> states;
    connect(m_wyndlink.get(), &Wyndlink::stateChanged, this, [&states](Wyndlink::State state) { states << state; });
    QCOMPARE(m_simulator->command("radio-off hotspot wls1"), QByteArray("ok"));
    QTRY_COMPARE(states, QList<Wyndlink::State>{Wyndlink::Stopped});
    QCOMPARE(m_wyndlink->state(), Wyndlink::Stopped);
    QVERIFY(!m_wyndlink->networkInterface().isValid());
    QVERIFY(!hostInterface("p2p-wls1-0").isValid());
    m_wyndlink->stop(); // stopped already: nothing happens
    QCOMPARE(m_wyndlink->state(), Wyndlink::Stopped);
}

QTEST_GUILESS_MAIN(TestWyndlinkObject)
#include "tst_wyndlinkobject.moc"
