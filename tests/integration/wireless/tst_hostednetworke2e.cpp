// SPDX-License-Identifier: GPL-3.0-or-later
// The hosted network end to end: tarnwick-headless shares its connection through its own
// access point on a simulated radio, and simulated phones join it.
//
// Topology (every host a lab namespace; "~" is the simulated air):
//
//   phone1 wlan0 ~┐
//   phone2 wlan0 ~┼~ wlan0ap [hotspot] pub0 ── eth0 [gateway]
//   phone3 wlan0 ~┘   (on radio wlan0)
//
// The hotspot runs the runner with "accesspoint" as the private side and pub0 (198.51.100.2,
// default route via 198.51.100.1) as the public side. The gateway (198.51.100.1) runs
// dnsmasq (example.test is 198.51.100.1) and busybox httpd. The machine-wide store of the
// run names the simulator's sockets. The phones join through their own simulated daemons
// and take their leases with busybox udhcpc and ISC dhclient.
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiohotspot.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"
#include "platform/systemstore.h"
#include "wireless/wifihostednetwork.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QtTest>

#include <memory>

namespace {

const QString kGateway = QStringLiteral("198.51.100.1");
const QByteArray kName = "Hotspot Café";  // 13 bytes in UTF-8
const QByteArray kKey = "clé du hotspot"; // beyond ASCII: the daemon gets the PMK
const QString kSavedAddress = QStringLiteral("10.99.0.1");

} // namespace

class TestHostedNetworkEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstRunEnablesItAndPhonesJoin();
    void secondPhoneAndDhclient();
    void wrongKeyGetsNoLink();
    void stopPutsTheSavedAddressBack();
    void sameNameAndKeyAgain();
    void oneLeftRunningIsReplaced();
    void radioRemovalStopsSharing();

private:
    void writeSystemStore();
    bool startRunner(const QByteArray &name, const QByteArray &key);
    QVariant stored(const QString &key);
    SimulatedStation &phone(int n) { return m_air->phone(n); }
    QString phoneHost(int n) const { return m_air->phoneHost(n); }
    bool carrier(const QString &host, const QString &ifname);
    // The phone's lease through busybox udhcpc, with address and route set up.
    QByteArray udhcpcLease(int n);
    QByteArrayList phoneSees(int n);
    // The client script reports a lease before it sets it up: wait for its default route.
    bool waitForDefaultRoute(int n);

    std::unique_ptr<RadioHotspot> m_air;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    QByteArray m_lease;
};

void TestHostedNetworkEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_air = std::make_unique<RadioHotspot>();
    RadioHotspot::Options options;
    options.phones = 3;
    options.hotspotCaps = "ap";
    options.blobSize = 1024 * 1024 + 3;
    options.radioSimulator = TARNWICK_RADIOSIM;
    const QString failed = m_air->build(options);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_air->dir().path("system"));
    writeSystemStore();
    m_runner = std::make_unique<HeadlessRunner>(m_air->lab(), m_air->hotspot(), TARNWICK_HEADLESS);
    m_runner->setEnvironment({"XDG_CONFIG_DIRS=" + m_air->dir().path("system")});
}

void TestHostedNetworkEndToEnd::cleanupTestCase()
{
    m_runner.reset();
    m_air.reset();
}

// The hosted network is switched off in the service, and an address is saved.
void TestHostedNetworkEndToEnd::writeSystemStore()
{
    const std::unique_ptr<QSettings> store = SystemStore::open();
    store->setValue(SystemStore::kControlDirectory, m_air->dir().path("ctrl"));
    store->setValue(SystemStore::kGlobalSocket, m_air->dir().path("global"));
    store->setValue(SystemStore::kHostedEnabled, false);
    store->setValue(SystemStore::kStandaloneDhcpAddress, kSavedAddress);
}

QVariant TestHostedNetworkEndToEnd::stored(const QString &key)
{
    return SystemStore::open()->value(key);
}

bool TestHostedNetworkEndToEnd::startRunner(const QByteArray &name, const QByteArray &key)
{
    const HeadlessRunner::Options options{{"publicNetworkInterfaceName", "pub0"},
                                          {"privateNetworkInterfaceName", "accesspoint"},
                                          {"networkName", QString::fromUtf8(name)},
                                          {"networkKey", QString::fromUtf8(key)}};
    return m_runner->start(options) && m_runner->waitFor("state Started", 30000) >= 0;
}

bool TestHostedNetworkEndToEnd::carrier(const QString &host, const QString &ifname)
{
    const QByteArray link = m_air->lab().ip(host, {"-br", "link", "show", "dev", ifname}).out;
    return link.contains("LOWER_UP") && !link.contains("NO-CARRIER");
}

QByteArray TestHostedNetworkEndToEnd::udhcpcLease(int n)
{
    ProcessLines udhcpc(m_air->lab().start(phoneHost(n), {"busybox", "udhcpc", "-i", "wlan0", "-f", "-q", "-x",
                                                    QStringLiteral("hostname:phone%1").arg(n), "-s",
                                                    m_air->dir().path("udhcpc.sh")}));
    const QByteArray line = udhcpc.next("event=bound", 20000);
    return DhcpClients::fields(line).value("ip");
}

bool TestHostedNetworkEndToEnd::waitForDefaultRoute(int n)
{
    for (int i = 0; i < 50; ++i) {
        if (m_air->lab().ip(phoneHost(n), {"route", "show", "default"}).out.contains("via 192.168.51.1"))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QByteArrayList TestHostedNetworkEndToEnd::phoneSees(int n)
{
    if (!phone(n).control().scan() || phone(n).waitForEvent("CTRL-EVENT-SCAN-RESULTS").isEmpty())
        return {};
    QByteArrayList names;
    for (const CtrlReplies::ScanRow &row : phone(n).control().scanResults().value_or(QList<CtrlReplies::ScanRow>()))
        names << row.ssid;
    return names;
}

// The first run switches the hosted network on; a phone joins with the stored name and key,
// gets its address from the program's DHCP server and downloads through the translation.
void TestHostedNetworkEndToEnd::firstRunEnablesItAndPhonesJoin()
{
    QVERIFY2(startRunner(kName, kKey), m_runner->output().constData());
    QVERIFY(m_runner->output().contains("hostednetwork Started\n"));
    QCOMPARE(stored(SystemStore::kHostedEnabled).toBool(), true);
    QCOMPARE(stored(SystemStore::kHostedSsid).toByteArray(), kName);
    QCOMPARE(stored(SystemStore::kHostedKey).toByteArray(), kKey);
    QVERIFY(!SystemStore::open()->contains(SystemStore::kStandaloneDhcpAddress));

    QVERIFY(phoneSees(1).contains(kName));
    QVERIFY(phone(1).join(stored(SystemStore::kHostedSsid).toByteArray(), SimulatedStation::Security::Wpa2,
                          stored(SystemStore::kHostedKey).toByteArray()));
    QVERIFY2(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty(), phone(1).events().join('\n').constData());
    m_lease = udhcpcLease(1);
    QVERIFY2(DhcpClients::inRange(m_lease, "192.168.51.10", "192.168.51.50"), m_lease.constData());
    QVERIFY(m_runner->waitFor("user " + m_lease, 10000) >= 0 || m_runner->output().contains("user " + m_lease + ' '));

    QVERIFY(waitForDefaultRoute(1));
    const Lab::Result get = m_air->lab().run(phoneHost(1), {"curl", "-sS", "--max-time", "30", "-o", m_air->dir().path("download1"),
                                                      "http://example.test/blob"}, 40000);
    QVERIFY2(get.exitCode == 0, get.err.constData());
    QCOMPARE(m_air->dir().sha256("download1"), m_air->web().blobSha());
    const Lab::Result peer = m_air->lab().run(phoneHost(1), {"curl", "-sS", "--max-time", "10", "http://example.test/cgi-bin/peer"});
    QCOMPARE(peer.out.trimmed(), QByteArray("198.51.100.2"));
}

// Several phones on one access point; this one asks with dhclient.
void TestHostedNetworkEndToEnd::secondPhoneAndDhclient()
{
    QVERIFY(m_runner->running());
    QVERIFY(phone(2).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(2).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    ProcessLines dhclient(m_air->lab().start(phoneHost(2), DhcpClients::dhclientCommand(m_air->dir(), {"-1", "-d"}, "wlan0")));
    const QByteArray bound = dhclient.next("reason=BOUND", 30000);
    QVERIFY2(!bound.isEmpty(), dhclient.seen().constData());
    const QByteArray address = DhcpClients::fields(bound).value("ip");
    QVERIFY(DhcpClients::inRange(address, "192.168.51.10", "192.168.51.50"));
    QVERIFY(address != m_lease);
    QVERIFY(waitForDefaultRoute(2));
    QVERIFY(m_air->lab().ping(phoneHost(2), kGateway, 3));
    QVERIFY(m_air->lab().ping(phoneHost(1), kGateway, 3));
}

// A wrong key: no link, and the events a daemon gives for it.
void TestHostedNetworkEndToEnd::wrongKeyGetsNoLink()
{
    QVERIFY(phone(3).join(kName, SimulatedStation::Security::Wpa2, "not the key"));
    const QByteArray disconnected = phone(3).waitForEvent("CTRL-EVENT-DISCONNECTED");
    QVERIFY2(disconnected.contains("reason=15"), phone(3).events().join('\n').constData());
    const QByteArray disabled = phone(3).waitForEvent("CTRL-EVENT-SSID-TEMP-DISABLED");
    QVERIFY2(disabled.contains("reason=WRONG_KEY") && disabled.contains("ssid=\"Hotspot Caf\\xc3\\xa9\""),
             disabled.constData());
    QVERIFY(!phone(3).events().join('\n').contains("CTRL-EVENT-CONNECTED"));
    QVERIFY(!carrier(phoneHost(3), "wlan0"));
    phone(3).leaveAll();
}

void TestHostedNetworkEndToEnd::stopPutsTheSavedAddressBack()
{
    QVERIFY2(m_runner->stop(), m_runner->output().constData());
    const QByteArray &output = m_runner->output();
    QVERIFY2(output.contains("hostednetwork Stopping\nhostednetwork Stopped\n")
                 || (output.contains("hostednetwork Stopping\n") && output.contains("hostednetwork Stopped\n")),
             output.constData());
    QVERIFY(output.endsWith("state Stopped\n"));
    QCOMPARE(stored(SystemStore::kStandaloneDhcpAddress).toString(), kSavedAddress);
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QVERIFY(!carrier(phoneHost(1), "wlan0"));
    QVERIFY(!m_air->lab().ip(m_air->hotspot(), {"link", "show", "dev", "wlan0ap"}).out.contains("wlan0ap"));
    for (int n = 1; n <= 3; ++n)
        phone(n).leaveAll();
}

// A second start with the same name and key: the settings stay as they are and the phone
// joins again.
void TestHostedNetworkEndToEnd::sameNameAndKeyAgain()
{
    const QByteArray before = [this] {
        QFile file(SystemStore::open()->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY2(startRunner(kName, kKey), m_runner->output().constData());
    QCOMPARE(stored(SystemStore::kHostedSsid).toByteArray(), kName);
    QCOMPARE(stored(SystemStore::kHostedKey).toByteArray(), kKey);
    QVERIFY(before.contains("ssid=") && before.contains("key="));
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QVERIFY(m_runner->stop());
    phone(1).leaveAll();
}

// A hosted network that another program left running is stopped and started again with
// the new name and key.
void TestHostedNetworkEndToEnd::oneLeftRunningIsReplaced()
{
    WiFiHostedNetwork other(std::make_unique<WlanLibrary>(QStringList{TARNWICK_WLAN_LIBRARY_PATH}));
    QVERIFY(other.init());
    other.setNetworkName("Old Hotspot");
    other.setNetworkKey("old hotspot key");
    QVERIFY(other.start());
    QTRY_COMPARE(other.state(), WiFiHostedNetwork::Started);
    // That program does not keep the saved address away as this one does.
    SystemStore::open()->setValue(SystemStore::kStandaloneDhcpAddress, kSavedAddress);
    QVERIFY(phoneSees(2).contains("Old Hotspot"));

    QVERIFY2(startRunner("New Hotspot", "new hotspot key"), m_runner->output().constData());
    QTRY_COMPARE(other.state(), WiFiHostedNetwork::Stopped);
    const QByteArrayList seen = phoneSees(2);
    QVERIFY2(seen.contains("New Hotspot") && !seen.contains("Old Hotspot"), seen.join(", ").constData());
    QCOMPARE(stored(SystemStore::kHostedSsid).toByteArray(), QByteArray("New Hotspot"));
    QVERIFY(phone(2).join("New Hotspot", SimulatedStation::Security::Wpa2, "new hotspot key"));
    QVERIFY(!phone(2).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    other.close();
}

// The radio goes while sharing runs: sharing stops, and the access point is not available
// for the next start.
void TestHostedNetworkEndToEnd::radioRemovalStopsSharing()
{
    QVERIFY(m_runner->running());
    const int from = m_runner->output().size();
    QCOMPARE(m_air->simulator().command("remove-radio hotspot wlan0"), QByteArray("ok"));
    QVERIFY2(m_runner->waitForExit(20000), m_runner->output().constData());
    const QByteArray tail = m_runner->output().mid(from);
    QVERIFY2(tail.contains("hostednetwork Stopped\n") && tail.contains("hostednetwork available false\n"),
             tail.constData());
    QVERIFY2(m_runner->states(from) == (QByteArrayList{"Stopping", "Stopped"}), tail.constData());
    QCOMPARE(stored(SystemStore::kStandaloneDhcpAddress).toString(), kSavedAddress);

    QVERIFY(m_runner->start({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "accesspoint"}}));
    QVERIFY2(m_runner->waitFor("error ConfigurationError", 15000) >= 0, m_runner->output().constData());
    QVERIFY(m_runner->waitForExit(15000, 2));
}

QTEST_GUILESS_MAIN(TestHostedNetworkEndToEnd)
#include "tst_hostednetworke2e.moc"
