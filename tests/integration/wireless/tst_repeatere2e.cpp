// SPDX-License-Identifier: GPL-3.0-or-later
// The repeater end to end: tarnwick-headless joins an upstream network with one simulated
// radio and repeats its name and key with an access point on another, in bridge mode.
//
// Topology (every host a lab namespace; "~" is the simulated air):
//
//   phone1 wlan0 ~┐                                   ┌~ up0 ┐
//   phone2 wlan0 ~┴~ wlan0ap [hotspot] wlan1 ~~~~~~~~~┤      lan0 [router] eth1 ── eth0 [internet]
//                   (on wlan0)                         └~ up1 ┘
//
// The router's bridge lan0 (192.168.7.1) holds the uplinks of the two upstream networks,
// "Upstream" (WPA2, in sight) and "Far Away" (WPA2, out of sight until the test shows it).
// It serves DHCP and DNS there (dnsmasq), forwards to the "Internet" host 203.0.113.10
// (busybox httpd) and may run miniupnpd. Like an access point without 4-address mode, the
// air forwards a station's frames only with the station's own source MAC: the hotspot's
// bridge must rewrite them. The hotspot's own lease on wlan1 comes from udhcpc, as a
// desktop's network manager would take it once the adapter is connected.
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/hostfacts.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"
#include "platform/systemstore.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QtTest>

#include <memory>

namespace {

const QString kRouter = QStringLiteral("192.168.7.1");
const QString kInternet = QStringLiteral("203.0.113.10");
const QByteArray kUpstream = "Upstream";
const QByteArray kUpstreamKey = "upstream key";

} // namespace

class TestRepeaterEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void repeatsTheUpstreamNetwork();
    void wrongUpstreamKeyStopsSharing();
    void upstreamNetworkOutOfSight();
    void connectionOfTheUserIsUsedAndKept();
    void upstreamClientListsTheRoutersMappings();

private:
    void buildTopology();
    void startSimulator();
    void startRouterServices();
    bool startRunner(const QByteArray &name, const QByteArray &key);
    // Waits for the runner's line, then takes the hotspot's own lease on wlan1.
    bool leaseOnWlan1();
    QByteArray udhcpc(const QString &host, const QString &ifname, const QString &hostName);
    bool carrier(const QString &host, const QString &ifname);
    QList<CtrlReplies::NetworkRow> wlan1Networks();

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<HostFacts> m_facts;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<ProcessLines> m_dnsmasq;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    QString m_hotspot, m_router, m_internet, m_phone1, m_phone2;
};

void TestRepeaterEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir->path("system"));
    {
        const std::unique_ptr<QSettings> store = SystemStore::open();
        store->setValue(SystemStore::kControlDirectory, m_dir->path("ctrl"));
        store->setValue(SystemStore::kGlobalSocket, m_dir->path("global"));
    }
    m_lab = std::make_unique<Lab>();
    m_facts = std::make_unique<HostFacts>(*m_lab);
    buildTopology();
    startSimulator();
    startRouterServices();
    m_runner = std::make_unique<HeadlessRunner>(*m_lab, m_hotspot, TARNWICK_HEADLESS);
    m_runner->setEnvironment({"XDG_CONFIG_DIRS=" + m_dir->path("system")});
}

void TestRepeaterEndToEnd::cleanupTestCase()
{
    m_runner.reset();
    m_simulator.reset();
    m_lab.reset();
    m_dir.reset();
}

// Every case begins with the hotspot's radios free and without address.
void TestRepeaterEndToEnd::cleanup()
{
    if (m_runner && m_runner->running())
        m_runner->stop();
    SimulatedStation wlan1(m_dir->path("ctrl/wlan1"));
    if (wlan1.open())
        wlan1.leaveAll();
    for (const QString &phone : {m_phone1, m_phone2}) {
        SimulatedStation station(m_dir->path(phone == m_phone1 ? "phone1/wlan0" : "phone2/wlan0"));
        if (station.open())
            station.leaveAll();
        m_lab->ip(phone, {"addr", "flush", "dev", "wlan0"});
    }
    m_lab->ip(m_hotspot, {"addr", "flush", "dev", "wlan1"});
}

void TestRepeaterEndToEnd::buildTopology()
{
    m_hotspot = m_lab->addHost("hotspot");
    m_router = m_lab->addHost("router");
    m_internet = m_lab->addHost("internet");
    m_phone1 = m_lab->addHost("phone1");
    m_phone2 = m_lab->addHost("phone2");
    for (const QString &host : {m_hotspot, m_router, m_internet, m_phone1, m_phone2})
        QVERIFY(!host.isEmpty());
    m_lab->addLink(m_router, "eth1", m_internet, "eth0");
    m_lab->addAddress(m_router, "eth1", "203.0.113.1/24");
    m_lab->addAddress(m_internet, "eth0", kInternet + "/24");
    m_lab->addRoute(m_internet, {"192.168.7.0/24", "via", "203.0.113.1"});
    QCOMPARE(m_lab->run(m_router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}).exitCode, 0);
    for (const QString &host : {m_phone1, m_phone2})
        m_lab->writeEtcFile(host, "resolv.conf", ("nameserver " + kRouter + "\n").toLatin1());
}

void TestRepeaterEndToEnd::startSimulator()
{
    const QString uplink = ",uplink=" + m_router + ":";
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start({"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl")
                                                 + ",global=" + m_dir->path("global"),
                                 "--radio", "daemon=hotspot,ifname=wlan0,caps=ap",
                                 "--radio", "daemon=hotspot,ifname=wlan1",
                                 "--daemon", "name=phone1,netns=" + m_phone1 + ",ctrl=" + m_dir->path("phone1"),
                                 "--radio", "daemon=phone1,ifname=wlan0",
                                 "--daemon", "name=phone2,netns=" + m_phone2 + ",ctrl=" + m_dir->path("phone2"),
                                 "--radio", "daemon=phone2,ifname=wlan0",
                                 "--network", "ssid=Upstream,security=wpa2,key=upstream%20key,signal=-40" + uplink + "up0",
                                 "--network", "ssid=Far%20Away,security=wpa2,key=far%20away%20key,hidden=1" + uplink + "up1"}),
             m_simulator->errors().constData());
    QVERIFY(m_lab->addBridge(m_router, "lan0", {"up0", "up1"}));
    m_lab->addAddress(m_router, "lan0", kRouter + "/24");
}

void TestRepeaterEndToEnd::startRouterServices()
{
    m_dnsmasq = std::make_unique<ProcessLines>(m_lab->start(
        m_router, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                   "--dhcp-range=192.168.7.100,192.168.7.150,255.255.255.0,1h", "--dhcp-option=3," + kRouter,
                   "--dhcp-option=6," + kRouter, "--address=/example.test/" + kInternet, "--interface=lan0",
                   "--bind-interfaces", "--dhcp-leasefile=" + m_dir->path("leases"), "--log-dhcp",
                   "--log-facility=-", "--pid-file="}));
    QVERIFY2(!m_dnsmasq->next("DHCP, IP range", 10000).isEmpty(), m_dnsmasq->seen().constData());
    m_web = std::make_unique<WebServer>(*m_lab, *m_dir);
    QVERIFY(m_web->start(m_internet, kInternet, 2 * 1024 * 1024 + 5));
}

bool TestRepeaterEndToEnd::startRunner(const QByteArray &name, const QByteArray &key)
{
    return m_runner->start({{"wifiRepeaterEnabled", "true"},
                            {"wifiRepeaterNetworkInterfaceName", "wlan1"},
                            {"wifiRepeaterNetworkName", QString::fromUtf8(name)},
                            {"wifiRepeaterNetworkKey", QString::fromUtf8(key)},
                            {"networkMode", "router"},
                            {"privateNetworkInterfaceName", "not-read"}});
}

QByteArray TestRepeaterEndToEnd::udhcpc(const QString &host, const QString &ifname, const QString &hostName)
{
    ProcessLines client(m_lab->start(host, {"busybox", "udhcpc", "-i", ifname, "-f", "-q", "-x",
                                            "hostname:" + hostName, "-s", m_dir->path("udhcpc.sh")}));
    const QByteArray bound = client.next("event=bound", 20000);
    for (int i = 0; i < 50 && !m_lab->ip(host, {"route", "show", "default"}).out.contains("via"); ++i)
        QTest::qWait(100); // the script reports before it sets the lease up
    return bound;
}

bool TestRepeaterEndToEnd::leaseOnWlan1()
{
    if (m_runner->waitFor("wificonnect Connected", 20000) < 0)
        return false;
    const QByteArray bound = udhcpc(m_hotspot, "wlan1", "hotspot");
    return DhcpClients::inRange(DhcpClients::fields(bound).value("ip"), "192.168.7.100", "192.168.7.150");
}

bool TestRepeaterEndToEnd::carrier(const QString &host, const QString &ifname)
{
    const QByteArray link = m_lab->ip(host, {"-br", "link", "show", "dev", ifname}).out;
    return link.contains("LOWER_UP") && !link.contains("NO-CARRIER");
}

QList<CtrlReplies::NetworkRow> TestRepeaterEndToEnd::wlan1Networks()
{
    WpaClient wlan1(m_dir->path("ctrl/wlan1"));
    return wlan1.open() ? wlan1.listNetworks().value_or(QList<CtrlReplies::NetworkRow>())
                        : QList<CtrlReplies::NetworkRow>();
}

// The phone on the repeater's access point gets its lease from the upstream router and
// reaches the Internet with its own address, through the hotspot's rewritten source MAC.
void TestRepeaterEndToEnd::repeatsTheUpstreamNetwork()
{
    QVERIFY(startRunner(kUpstream, kUpstreamKey));
    QVERIFY2(leaseOnWlan1(), m_runner->output().constData());
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());
    QVERIFY(m_runner->output().contains("hostednetwork Started\n"));
    QCOMPARE(SystemStore::open()->value(SystemStore::kHostedSsid).toByteArray(), kUpstream);
    QCOMPARE(SystemStore::open()->value(SystemStore::kHostedKey).toByteArray(), kUpstreamKey);
    QVERIFY(m_facts->addresses(m_hotspot, "wlan0ap").isEmpty()); // bridge mode: no address of its own

    const QByteArray accessPoint = m_facts->mac(m_hotspot, "wlan0ap");
    const QByteArray wlan1Mac = m_facts->mac(m_hotspot, "wlan1");
    SimulatedStation phone(m_dir->path("phone1/wlan0"));
    QVERIFY(phone.open());
    QVERIFY(phone.joinAccessPoint(accessPoint, kUpstream, SimulatedStation::Security::Wpa2, kUpstreamKey));
    QVERIFY2(!phone.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty(), phone.events().join('\n').constData());
    QCOMPARE(phone.status("bssid"), accessPoint);

    const auto lease = DhcpClients::fields(udhcpc(m_phone1, "wlan0", "phone1"));
    QVERIFY2(DhcpClients::inRange(lease.value("ip"), "192.168.7.100", "192.168.7.150"), m_dnsmasq->seen().constData());
    QCOMPARE(lease.value("serverid"), kRouter.toLatin1());
    QCOMPARE(lease.value("router"), kRouter.toLatin1());
    const Lab::Result get = m_lab->run(m_phone1, {"curl", "-sS", "--max-time", "30", "-o", m_dir->path("download"),
                                                  "http://example.test/blob"}, 40000);
    QVERIFY2(get.exitCode == 0, get.err.constData());
    QCOMPARE(m_dir->sha256("download"), m_web->blobSha());
    const Lab::Result peer = m_lab->run(m_phone1, {"curl", "-sS", "--max-time", "10", "http://example.test/cgi-bin/peer"});
    QCOMPARE(peer.out.trimmed(), lease.value("ip"));
    // Upstream, the phone's address belongs to the hotspot's station MAC.
    const QByteArray neighbours = m_lab->ip(m_router, {"neigh", "show", "dev", "lan0"}).out;
    QVERIFY2(neighbours.contains(lease.value("ip") + " lladdr " + wlan1Mac), neighbours.constData());

    QVERIFY(m_runner->stop());
    QVERIFY(m_runner->output().contains("hostednetwork Stopped\n"));
    QVERIFY(m_runner->output().contains("wificonnect Disconnecting\n"));
    QTRY_VERIFY(!carrier(m_hotspot, "wlan1"));
    QVERIFY(wlan1Networks().isEmpty()); // the program's network went with the connection
}

// A wrong key: the connection error with the daemon's reason, and sharing stops.
void TestRepeaterEndToEnd::wrongUpstreamKeyStopsSharing()
{
    QVERIFY(startRunner(kUpstream, "not the key"));
    QVERIFY2(m_runner->waitForExit(20000), m_runner->output().constData());
    const QByteArray &output = m_runner->output();
    QVERIFY2(output.contains("wificonnect error ConnectionError 15\n"), output.constData());
    QCOMPARE(m_runner->states(), (QByteArrayList{"Starting", "Stopping", "Stopped"}));
    QVERIFY(!output.contains("hostednetwork Started"));
    QVERIFY(wlan1Networks().isEmpty());
}

// Not in sight: NetworkNotFound and scans; once the network shows, the repeater joins it.
void TestRepeaterEndToEnd::upstreamNetworkOutOfSight()
{
    QVERIFY(startRunner("Far Away", "far away key"));
    QVERIFY2(m_runner->waitFor("wificonnect NetworkNotFound", 15000) >= 0, m_runner->output().constData());
    QTest::qWait(1500);
    QCOMPARE(m_runner->states(), QByteArrayList{"Starting"});
    QCOMPARE(m_simulator->command("show Far%20Away"), QByteArray("ok"));
    QVERIFY2(leaseOnWlan1(), m_runner->output().constData());
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());
    QCOMPARE(SystemStore::open()->value(SystemStore::kHostedSsid).toByteArray(), QByteArray("Far Away"));
    QVERIFY(m_runner->stop());
    QCOMPARE(m_simulator->command("hide Far%20Away"), QByteArray("ok"));
}

// The adapter is connected already through the user's own network block: used at once,
// and left connected after stop.
void TestRepeaterEndToEnd::connectionOfTheUserIsUsedAndKept()
{
    SimulatedStation user(m_dir->path("ctrl/wlan1"));
    QVERIFY(user.open());
    const std::optional<int> id = user.join(kUpstream, SimulatedStation::Security::Wpa2, kUpstreamKey);
    QVERIFY(id);
    QVERIFY(!user.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QVERIFY(!udhcpc(m_hotspot, "wlan1", "hotspot").isEmpty());
    const int associationsBefore = user.events().join('\n').count("Associated with");

    QVERIFY(startRunner(kUpstream, kUpstreamKey));
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());
    QVERIFY(m_runner->output().contains("wificonnect Connecting\nwificonnect Connected\n"));
    QVERIFY(m_runner->stop());
    QTest::qWait(500);
    QCOMPARE(user.events().join('\n').count("Associated with"), associationsBefore);
    QVERIFY(!user.events().join('\n').contains("CTRL-EVENT-DISCONNECTED"));
    QCOMPARE(user.status("wpa_state"), QByteArray("COMPLETED"));
    QVERIFY(carrier(m_hotspot, "wlan1"));
    const QList<CtrlReplies::NetworkRow> networks = wlan1Networks();
    QCOMPARE(networks.size(), 1);
    QCOMPARE(networks.first().id, *id);
    QVERIFY(!networks.first().hasFlag("DISABLED"));
}

// The upstream router runs miniupnpd with a mapping a phone made; the hotspot's upstream
// UPnP client (role 1 in bridge mode) finds the router from the public side and lists it.
void TestRepeaterEndToEnd::upstreamClientListsTheRoutersMappings()
{
    const QByteArray table = "table inet filter {\n"
                             " chain miniupnpd { }\n"
                             " chain prerouting_miniupnpd { }\n"
                             " chain postrouting_miniupnpd { }\n"
                             " chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                             " chain prerouting { type nat hook prerouting priority -100; policy accept; "
                             "jump prerouting_miniupnpd; }\n"
                             " chain postrouting { type nat hook postrouting priority 100; policy accept; "
                             "jump postrouting_miniupnpd; }\n"
                             "}\n";
    QVERIFY(m_dir->write("nft.conf", table));
    QCOMPARE(m_lab->run(m_router, {"nft", "-f", m_dir->path("nft.conf")}).exitCode, 0);
    QVERIFY(m_dir->write("miniupnpd.conf", "ext_ifname=eth1\next_ip=93.184.216.34\nlistening_ip=lan0\nport=5000\n"
                                           "enable_upnp=yes\nenable_natpmp=no\nsecure_mode=no\n"
                                           "uuid=3d3cec3a-8cf0-11e0-98ee-001a6b98dd00\n"
                                           "lease_file=" + m_dir->path("upnp.leases").toLocal8Bit() + "\n"
                                           "allow 1024-65535 192.168.7.0/24 1024-65535\n"
                                           "deny 0-65535 0.0.0.0/0 0-65535\n"));
    ProcessLines miniupnpd(m_lab->start(m_router, {"miniupnpd", "-d", "-f", m_dir->path("miniupnpd.conf")}));
    QVERIFY2(!miniupnpd.next("HTTP listening on port", 10000).isEmpty(), miniupnpd.seen().constData());

    QVERIFY(startRunner(kUpstream, kUpstreamKey));
    QVERIFY2(leaseOnWlan1(), m_runner->output().constData());
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());
    const QByteArray hotspotAddress = m_facts->addresses(m_hotspot, "wlan1").value(0).toLatin1();

    // A phone behind the repeater makes a mapping: the router and the way to it work.
    SimulatedStation phone(m_dir->path("phone2/wlan0"));
    QVERIFY(phone.open());
    QVERIFY(phone.joinAccessPoint(m_facts->mac(m_hotspot, "wlan0ap"), kUpstream, SimulatedStation::Security::Wpa2,
                                  kUpstreamKey));
    QVERIFY(!phone.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    const QByteArray phoneAddress = DhcpClients::fields(udhcpc(m_phone2, "wlan0", "phone2")).value("ip");
    QVERIFY(!phoneAddress.isEmpty());
    const Lab::Result add = m_lab->run(m_phone2, {"upnpc", "-u", "http://" + kRouter + ":5000/rootDesc.xml", "-a",
                                                  QString::fromLatin1(phoneAddress), "8080", "18080", "TCP"});
    QVERIFY2(add.out.contains("is redirected to internal"), add.out.constData());

    // Whether the router's log shows `address` asking for the list of mappings.
    const auto listedBy = [](const QByteArray &log, const QByteArray &address) {
        const QByteArrayList lines = log.split('\n');
        for (int i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains("HTTP REQUEST from [::ffff:" + address + "]"))
                for (int j = i + 1; j < qMin(i + 5, lines.size()); ++j)
                    if (lines.at(j).contains("SOAPAction:") && lines.at(j).contains("#GetGenericPortMappingEntry"))
                        return true;
        return false;
    };
    // upnpc lists them from the phone: this is how a listing shows in the log.
    const Lab::Result list = m_lab->run(m_phone2, {"upnpc", "-u", "http://" + kRouter + ":5000/rootDesc.xml", "-l"});
    QVERIFY2(list.out.contains("18080->" + phoneAddress + ":8080"), list.out.constData());
    for (int i = 0; i < 50 && !listedBy(miniupnpd.seen(), phoneAddress); ++i) {
        QTest::qWait(100);
        miniupnpd.read();
    }
    QVERIFY2(listedBy(miniupnpd.seen(), phoneAddress), miniupnpd.seen().right(2000).constData());

    // The hotspot's own client asks the router for its mappings from the public address.
    for (int i = 0; i < 200 && !listedBy(miniupnpd.seen(), hotspotAddress); ++i) {
        QTest::qWait(100);
        miniupnpd.read();
    }
    QVERIFY2(listedBy(miniupnpd.seen(), hotspotAddress), miniupnpd.seen().right(2000).constData());
    // The runner reports the router and its copy of the router's table.
    QVERIFY2(m_runner->waitFor("upstream 93.184.216.34 Debian router", 10000) >= 0, m_runner->output().constData());
    QVERIFY2(m_runner->waitFor("port 18080/TCP " + phoneAddress + ":8080 libminiupnpc", 10000) >= 0,
             m_runner->output().constData());
    QVERIFY(m_runner->stop());
}

QTEST_GUILESS_MAIN(TestRepeaterEndToEnd)
#include "tst_repeatere2e.moc"
