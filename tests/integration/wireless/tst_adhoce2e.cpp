// SPDX-License-Identifier: GPL-3.0-or-later
// Ad hoc sharing end to end: tarnwick-headless opens an ad hoc network with the hotspot's
// name and key on a simulated ad hoc capable radio chosen as the private side, and a phone
// joins it.
//
// Topology (every host a lab namespace; "~" is the simulated air):
//
//   phone wlan0 ~~ wlan0 [hotspot] pub0 ── eth0 [gateway]
//
// The hotspot runs the runner in router mode with wlan0 as the private and pub0
// (198.51.100.2, default route via 198.51.100.1) as the public side; the gateway runs
// busybox httpd. An ad hoc network has a link only once a second member has joined: the
// worker waits for it ("event WaitingForUsers"), and stops sharing when it is gone again.
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"
#include "platform/systemstore.h"

#include <QtTest>

#include <memory>

namespace {

const QString kGateway = QStringLiteral("198.51.100.1");

} // namespace

class TestAdHocEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneJoinsTheAdHocNetwork_data();
    void phoneJoinsTheAdHocNetwork();

private:
    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    QString m_hotspot, m_gateway, m_phone;
};

void TestAdHocEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir->path("system"));
    SystemStore::open()->setValue(SystemStore::kControlDirectory, m_dir->path("ctrl"));
    m_lab = std::make_unique<Lab>();
    m_hotspot = m_lab->addHost("hotspot");
    m_gateway = m_lab->addHost("gateway");
    m_phone = m_lab->addHost("phone");
    QVERIFY(!m_hotspot.isEmpty() && !m_gateway.isEmpty() && !m_phone.isEmpty());
    m_lab->addLink(m_hotspot, "pub0", m_gateway, "eth0");
    m_lab->addAddress(m_hotspot, "pub0", "198.51.100.2/24");
    m_lab->addAddress(m_gateway, "eth0", kGateway + "/24");
    m_lab->addRoute(m_hotspot, {"default", "via", kGateway});
    m_lab->writeEtcFile(m_hotspot, "resolv.conf", ("nameserver " + kGateway + "\n").toLatin1());
    m_web = std::make_unique<WebServer>(*m_lab, *m_dir);
    QVERIFY(m_web->start(m_gateway, kGateway, 512 * 1024 + 9));
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start({"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl"),
                                 "--radio", "daemon=hotspot,ifname=wlan0,caps=ibss",
                                 "--daemon", "name=phone,netns=" + m_phone + ",ctrl=" + m_dir->path("phone"),
                                 "--radio", "daemon=phone,ifname=wlan0,caps=ibss"}),
             m_simulator->errors().constData());
    m_runner = std::make_unique<HeadlessRunner>(*m_lab, m_hotspot, TARNWICK_HEADLESS);
    m_runner->setEnvironment({"XDG_CONFIG_DIRS=" + m_dir->path("system")});
}

void TestAdHocEndToEnd::cleanupTestCase()
{
    m_runner.reset();
    m_simulator.reset();
    m_lab.reset();
    m_dir.reset();
}

void TestAdHocEndToEnd::phoneJoinsTheAdHocNetwork_data()
{
    QTest::addColumn<QString>("security");
    QTest::addColumn<int>("phoneSecurity");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("WPA2") << "WPA2PSK" << int(SimulatedStation::Security::Wpa2) << QByteArray("adhoc secret");
    QTest::newRow("WEP") << "WEP" << int(SimulatedStation::Security::Wep) << QByteArray("abcde");
    QTest::newRow("open") << "none" << int(SimulatedStation::Security::Open) << QByteArray();
}

// The worker waits for a user, the phone joins with the name and key, takes its lease from
// the program's DHCP server and reaches the gateway through the translation; when the phone
// leaves, the ad hoc adapter stops running and sharing stops.
void TestAdHocEndToEnd::phoneJoinsTheAdHocNetwork()
{
    QFETCH(QString, security);
    QFETCH(int, phoneSecurity);
    QFETCH(QByteArray, key);
    QVERIFY(m_runner->start({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "wlan0"},
                             {"networkName", "Adhoc Spot"}, {"networkKey", QString::fromLatin1(key)},
                             {"networkSecurity", security}}));
    QVERIFY2(m_runner->waitFor("event WaitingForUsers", 20000) >= 0, m_runner->output().constData());
    QVERIFY(m_runner->output().contains("wificonnect Connected\n"));

    SimulatedStation phone(m_dir->path("phone/wlan0"));
    QVERIFY(phone.open());
    QVERIFY(phone.join("Adhoc Spot", SimulatedStation::Security(phoneSecurity), key, true));
    QVERIFY(!phone.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());
    QCOMPARE(m_runner->states(), (QByteArrayList{"Starting", "ConfiguringSharing", "SharingConfigured",
                                                  "ConfiguringInternet", "InternetConfigured", "Started"}));

    ProcessLines udhcpc(m_lab->start(m_phone, {"busybox", "udhcpc", "-i", "wlan0", "-f", "-q", "-s",
                                               m_dir->path("udhcpc.sh")}));
    const auto lease = DhcpClients::fields(udhcpc.next("event=bound", 20000));
    QVERIFY2(DhcpClients::inRange(lease.value("ip"), "192.168.51.10", "192.168.51.50"), udhcpc.seen().constData());
    QCOMPARE(lease.value("router"), QByteArray("192.168.51.1"));
    for (int i = 0; i < 50 && !m_lab->ip(m_phone, {"route", "show", "default"}).out.contains("via"); ++i)
        QTest::qWait(100);
    const Lab::Result get = m_lab->run(m_phone, {"curl", "-sS", "--max-time", "30", "-o", m_dir->path("download"),
                                                 "http://" + kGateway + "/blob"}, 40000);
    QVERIFY2(get.exitCode == 0, get.err.constData());
    QCOMPARE(m_dir->sha256("download"), m_web->blobSha());

    QVERIFY(phone.leaveAll());
    QVERIFY2(m_runner->waitForExit(20000), m_runner->output().constData());
    // The runner ends once the worker has stopped, which may be before the daemon confirms
    // the disconnection.
    QCOMPARE(m_runner->states().mid(6), (QByteArrayList{"Stopping", "Stopped"}));
    QVERIFY(m_runner->output().contains("wificonnect Disconnecting\n"));
    m_lab->ip(m_phone, {"addr", "flush", "dev", "wlan0"});
}

QTEST_GUILESS_MAIN(TestAdHocEndToEnd)
#include "tst_adhoce2e.moc"
