// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi client connection through the real WLAN library and the radio simulator:
// adapters and their ad hoc capability, scans and the network lists they give, joining with
// a profile of the program's own or the user's, a wrong key, a network out of sight, a
// connection the user had made, and ad hoc networks that a phone joins.
//
// The test thread lives in the lab host "hotspot", where the simulator keeps the radios
// wlan0 (ad hoc capable) and wlan1. The upstream networks' bridges reach the host "router"
// (up0 ... up3). A phone with an ad hoc capable radio has its own host and daemon.
#include "tests/lab/hostfacts.h"
#include "tests/lab/lab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "platform/systemstore.h"
#include "wireless/wificonnect.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Counts calls that reach spyConnect. init() sets it back to zero for each case, so a case reads 0
// when no connection was made and 1 when exactly one was.
int g_connects = 0;
// The library's real WlanConnect, stored by SpyResolver::resolve. spyConnect calls through it, so
// WlanConnect must be resolved before any connect reaches the spy.
WlanConnectFunction g_connect;

// Has WlanConnect's signature so its address can stand in for the real symbol. It counts the call,
// then forwards the arguments unchanged and returns the real result.
WlanResult spyConnect(WlanHandle handle, const WlanInterfaceId *id, const WlanConnectionParameters *parameters)
{
    ++g_connects;
    return g_connect(handle, id, parameters);
}

// The program's library, counting WlanConnect calls.
class SpyResolver : public WlanResolver
{
public:
    // Loads only from the build's TARNWICK_WLAN_LIBRARY_PATH, so the cases run against the
    // program's real library.
    SpyResolver()
        : m_library(QStringList{TARNWICK_WLAN_LIBRARY_PATH})
    {
    }
    bool load() override { return m_library.load(); }
    void unload() override { m_library.unload(); }
    // Every symbol except WlanConnect passes straight through. A name that fails to resolve
    // returns null, so WiFiConnect sees the same failure it would see without the spy.
    QFunctionPointer resolve(const char *name) override
    {
        QFunctionPointer real = m_library.resolve(name);
        if (!real || QByteArray(name) != "WlanConnect")
            return real;
        // Overwritten at each resolve. Each case makes a new SpyResolver in init(), so the pointer
        // from the latest load is the one that gets used.
        g_connect = reinterpret_cast<WlanConnectFunction>(real);
        return reinterpret_cast<QFunctionPointer>(&spyConnect);
    }

private:
    WlanLibrary m_library;
};

// Turns each recorded stateChanged emission into an int, in emission order. The result can then be
// compared with an expected list such as Connecting, Connected, Disconnecting, Disconnected.
QList<int> stateValues(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << int(arguments.at(0).value<WiFiConnect::State>());
    return values;
}

} // namespace

// The test thread enters the lab host "hotspot" at the end of initTestCase. From then on, the
// library and the WpaClient sockets see that host's interfaces.
class TestWiFiConnectLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void adaptersAndAdHocCapability();
    void scansListNetworks();
    void joinsWithAProfileOfItsOwn();
    void wrongKeyReportsTheReason();
    void networkOutOfSight();
    void connectionTheUserMadeIsLeftAlone();
    void storedProfileIsUsedAndKept();
    void adHocNetworkAPhoneJoins_data();
    void adHocNetworkAPhoneJoins();
    void withoutTheLibrary();

private:
    // Looks the name up in the current m_connection's list, so it only works between init() and
    // cleanup().
    NetworkInterface adapter(const QString &name) const;
    // Gives an empty list both when the socket won't open and when the listing fails. An empty
    // result alone does not show that the daemon holds no networks.
    QList<CtrlReplies::NetworkRow> daemonNetworks(const QString &ifname);
    // Reads brief ip link output: a link counts as up only with LOWER_UP and without NO-CARRIER.
    bool carrier(const QString &host, const QString &ifname);
    // Connects as the spot worker does: again after each networksChanged while not found.
    void connectLikeTheWorker(WiFiConnect &connection);

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<HostFacts> m_facts;
    std::unique_ptr<RadioSimulator> m_simulator;
    // Made fresh in init() and dropped in cleanup(), so no connection state carries over from one
    // case to the next.
    std::unique_ptr<WiFiConnect> m_connection;
    QString m_hotspot, m_router, m_phone;
};

void TestWiFiConnectLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    // Points system-scope settings at the scratch directory, so SystemStore and the library find
    // the simulator's control directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir->path("system"));
    {
        // The block ends the QSettings object, so the value is written out before anything else
        // reads the store.
        const std::unique_ptr<QSettings> store = SystemStore::open();
        store->setValue(SystemStore::kControlDirectory, m_dir->path("ctrl"));
    }
    m_lab = std::make_unique<Lab>();
    m_facts = std::make_unique<HostFacts>(*m_lab);
    m_hotspot = m_lab->addHost("hotspot");
    m_router = m_lab->addHost("router");
    m_phone = m_lab->addHost("phone");
    QVERIFY(!m_hotspot.isEmpty() && !m_router.isEmpty() && !m_phone.isEmpty());
    // Both ends of the pair stay in hotspot. eth9 is added to the daemon as a wired interface at
    // 524, which lets adaptersAndAdHocCapability check that a managed wired interface is not
    // listed as an adapter.
    m_lab->addLink(m_hotspot, "eth9", m_hotspot, "eth8"); // a wired interface the daemon manages
    // Builds a simulated network's words plus the router-side bridge port it is attached to.
    const auto network = [this](const QString &words, const QString &uplink) {
        return words + ",uplink=" + m_router + ":" + uplink;
    };
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    // wlan0 and the phone's radio get caps=ibss, wlan1 does not. The signals -45, -70 and -80 are
    // what scansListNetworks expects to see as 100, 60 and 40. Late Net starts hidden, until a
    // case sends "show".
    QVERIFY2(m_simulator->start(
                 {"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl") + ",global="
                                  + m_dir->path("global"),
                  "--radio", "daemon=hotspot,ifname=wlan0,caps=ibss", "--radio", "daemon=hotspot,ifname=wlan1",
                  "--daemon", "name=phone,netns=" + m_phone + ",ctrl=" + m_dir->path("phone"),
                  "--radio", "daemon=phone,ifname=wlan0,caps=ibss",
                  "--network", network("ssid=Upstream,security=wpa2,key=upstream%20key,signal=-45", "up0"),
                  "--network", network("ssid=Cafe%20Open,security=open,signal=-70", "up1"),
                  "--network", network("ssid=Old%20WEP,security=wep,key=abcde,signal=-80", "up2"),
                  "--network", network("ssid=Late%20Net,security=wpa2,key=late%20key,signal=-55,hidden=1", "up3")}),
             m_simulator->errors().constData());
    WpaClient global(m_dir->path("global"));
    QVERIFY(global.open());
    // Registers eth9 through the global control socket, with its control socket in the same ctrl
    // directory as the radios.
    QVERIFY(global.interfaceAdd({"eth9", "wired", QFile::encodeName(m_dir->path("ctrl")), false, {}}));
    // Must come after all host setup. From here the test thread's own network calls happen inside
    // hotspot.
    QVERIFY(m_lab->enter(m_hotspot));
}

// Order matters here: the connection goes before the simulator whose daemons it talks to. The
// thread leaves the namespace before the lab that owns it is destroyed. m_lab may be null when
// initTestCase stopped early.
void TestWiFiConnectLab::cleanupTestCase()
{
    m_connection.reset();
    m_simulator.reset();
    if (m_lab)
        m_lab->leave();
    m_lab.reset();
    m_dir.reset();
}

void TestWiFiConnectLab::init()
{
    g_connects = 0;
    // The spy resolver sits between WiFiConnect and the real library, so g_connects sees every
    // WlanConnect call.
    m_connection = std::make_unique<WiFiConnect>(std::make_unique<SpyResolver>());
    QVERIFY(m_connection->init());
}

void TestWiFiConnectLab::cleanup()
{
    // Lets the program remove its own profile first.
    m_connection->disconnect();
    m_connection.reset();
    // Then clears the networks that cases added to wlan0 as the user. wlan1 is not cleared here.
    WpaClient wlan0(m_dir->path("ctrl/wlan0"));
    if (wlan0.open())
        wlan0.command("REMOVE_NETWORK all");
}

NetworkInterface TestWiFiConnectLab::adapter(const QString &name) const
{
    return NetworkInterface::findByName(name, m_connection->interfaces());
}

QList<CtrlReplies::NetworkRow> TestWiFiConnectLab::daemonNetworks(const QString &ifname)
{
    WpaClient client(m_dir->path("ctrl/" + ifname));
    return client.open() ? client.listNetworks().value_or(QList<CtrlReplies::NetworkRow>())
                         : QList<CtrlReplies::NetworkRow>();
}

bool TestWiFiConnectLab::carrier(const QString &host, const QString &ifname)
{
    const QByteArray link = m_lab->ip(host, {"-br", "link", "show", "dev", ifname}).out;
    return link.contains("LOWER_UP") && !link.contains("NO-CARRIER");
}

// The spy exists before the first connect(), so a scan that connect() requests is caught. There
// are at most 40 rounds of 2 s each, and connect() is retried only after a networksChanged. The
// loop ends as soon as the state leaves NetworkNotFound.
void TestWiFiConnectLab::connectLikeTheWorker(WiFiConnect &connection)
{
    QSignalSpy networks(&connection, &WiFiConnect::networksChanged);
    QVERIFY(connection.connect());
    for (int round = 0; round < 40 && connection.state() == WiFiConnect::NetworkNotFound; ++round) {
        if (networks.wait(2000))
            QVERIFY(connection.connect());
    }
}

// Only wireless interfaces are adapters; the ad hoc list follows the radios' capability.
void TestWiFiConnectLab::adaptersAndAdHocCapability()
{
    QStringList names;
    for (const NetworkInterface &interface : m_connection->interfaces())
        names << interface.name();
    names.sort();
    // eth9 is managed by the daemon, yet only the two radios appear.
    QCOMPARE(names, (QStringList{"wlan0", "wlan1"}));
    QCOMPARE(adapter("wlan0").type(), int(NetworkInterface::Wireless));
    QVERIFY(m_connection->isAdhoc(adapter("wlan0")));
    QVERIFY(!m_connection->isAdhoc(adapter("wlan1")));
}

// Signal, security and profile flags as the lists show them; a network that hides is not
// there; the user's network for an SSID brings its profile name.
void TestWiFiConnectLab::scansListNetworks()
{
    WpaClient wlan0(m_dir->path("ctrl/wlan0"));
    QVERIFY(wlan0.open());
    // A bare, never-enabled network with just the SSID is enough for Upstream to show HasProfile
    // and the profile name.
    const std::optional<int> user = wlan0.addNetwork();
    QVERIFY(user && wlan0.setNetwork(*user, "ssid", "\"Upstream\""));
    QSignalSpy changed(m_connection.get(), &WiFiConnect::networksChanged);
    QVERIFY(m_connection->scan(adapter("wlan0")));
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.first().at(0).value<NetworkInterface>().name(), QString("wlan0"));
    const WirelessNetworkTable table = m_connection->networks("wlan0");
    // Three, because Late Net is still hidden.
    QCOMPARE(table.size(), 3);
    const WirelessNetwork upstream = table.value("Upstream");
    QCOMPARE(upstream.signal, quint8(100));
    QCOMPARE(upstream.authentication, QString("WPA2PSK"));
    QCOMPARE(upstream.encryption, QString("AES"));
    QCOMPARE(upstream.profileName, QString("Upstream"));
    QCOMPARE(upstream.flags, quint8(WirelessNetwork::SecurityEnabled | WirelessNetwork::HasProfile));
    const WirelessNetwork cafe = table.value("Cafe Open");
    QCOMPARE(cafe.signal, quint8(60));
    QCOMPARE(cafe.authentication, QString("open"));
    QCOMPARE(cafe.encryption, QString("none"));
    QCOMPARE(cafe.flags, quint8(0));
    const WirelessNetwork wep = table.value("Old WEP");
    QCOMPARE(wep.signal, quint8(40));
    QCOMPARE(wep.encryption, QString("WEP"));
    QCOMPARE(wep.flags, quint8(WirelessNetwork::SecurityEnabled));
    QVERIFY(!table.contains("Late Net"));
    // Only wlan0 was scanned, and the lists are kept per interface.
    QVERIFY(m_connection->networks("wlan1").isEmpty());
    // A default-constructed interface is refused.
    QVERIFY(!m_connection->scan(NetworkInterface()));
}

// A network without profile is joined with the program's own, which goes again at
// disconnect(); the user's networks stay as they were.
void TestWiFiConnectLab::joinsWithAProfileOfItsOwn()
{
    WpaClient wlan0(m_dir->path("ctrl/wlan0"));
    QVERIFY(wlan0.open());
    const std::optional<int> user = wlan0.addNetwork();
    // The user's enabled network; 658 checks it is still enabled after the program's disconnect.
    QVERIFY(user && wlan0.setNetwork(*user, "ssid", "\"Elsewhere\"") && wlan0.enableNetwork(*user));
    m_connection->scan(adapter("wlan0"));
    QSignalSpy states(m_connection.get(), &WiFiConnect::stateChanged);
    m_connection->setInterface(adapter("wlan0"));
    // 0 asks for an infrastructure network, as opposed to the ad hoc case's 1.
    m_connection->setAdhoc(0);
    m_connection->setNetworkName("Upstream");
    m_connection->setNetworkKey("upstream key");
    // The scan at 637 is not awaited directly; this waits until Upstream appears in the list.
    QTRY_VERIFY(m_connection->networks("wlan0").contains("Upstream"));
    QVERIFY(m_connection->connect());
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Connected);
    QCOMPARE(g_connects, 1);
    QVERIFY(m_connection->profileDocument().contains("<name>trnwick-Upstream</name>"));
    QVERIFY(carrier(m_hotspot, "wlan0"));
    // Two networks: the user's Elsewhere plus the profile the program added.
    QCOMPARE(daemonNetworks("wlan0").size(), 2);

    m_connection->disconnect();
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Disconnected);
    QCOMPARE(stateValues(states), (QList<int>{WiFiConnect::Connecting, WiFiConnect::Connected,
                                              WiFiConnect::Disconnecting, WiFiConnect::Disconnected}));
    const QList<CtrlReplies::NetworkRow> left = daemonNetworks("wlan0");
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().ssid, QByteArray("Elsewhere"));
    QVERIFY(!left.first().hasFlag("DISABLED"));
    QTRY_VERIFY(!carrier(m_hotspot, "wlan0"));
}

void TestWiFiConnectLab::wrongKeyReportsTheReason()
{
    QSignalSpy errors(m_connection.get(), &WiFiConnect::error);
    m_connection->scan(adapter("wlan0"));
    QTRY_VERIFY(m_connection->networks("wlan0").contains("Upstream"));
    m_connection->setInterface(adapter("wlan0"));
    m_connection->setNetworkName("Upstream");
    m_connection->setNetworkKey("not the key");
    QVERIFY(m_connection->connect());
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Disconnected);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).value<WiFiConnect::Error>(), WiFiConnect::ConnectionError);
    QCOMPARE(errors.first().at(1).toUInt(), 15u); // the daemon's reason: 4-way handshake timeout
    // No user network existed, so an empty list means the program's own profile was removed after
    // the failure.
    QVERIFY(daemonNetworks("wlan0").isEmpty());
    QVERIFY(!carrier(m_hotspot, "wlan0"));
}

// Not in sight: NetworkNotFound and a scan; once the network shows, connecting again joins.
void TestWiFiConnectLab::networkOutOfSight()
{
    // Made before connect(), because connect() itself asks for the scan that emits
    // networksChanged.
    QSignalSpy networks(m_connection.get(), &WiFiConnect::networksChanged);
    m_connection->setInterface(adapter("wlan1"));
    m_connection->setNetworkName("Late Net");
    m_connection->setNetworkKey("late key");
    QVERIFY(m_connection->connect());
    // The state is already set when connect() returns.
    QCOMPARE(m_connection->state(), WiFiConnect::NetworkNotFound);
    QVERIFY(networks.wait(5000)); // the scan it asked for
    QCOMPARE(networks.last().at(0).value<NetworkInterface>().name(), QString("wlan1"));
    QVERIFY(m_connection->connect());
    QCOMPARE(m_connection->state(), WiFiConnect::NetworkNotFound);
    // Nothing is sent to the library while the network is out of sight.
    QCOMPARE(g_connects, 0);
    QCOMPARE(m_simulator->command("show Late%20Net"), QByteArray("ok"));
    connectLikeTheWorker(*m_connection);
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Connected);
    QVERIFY(carrier(m_hotspot, "wlan1"));
    m_connection->disconnect();
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Disconnected);
    // Hides Late Net again, so it stays absent for the cases that follow.
    QCOMPARE(m_simulator->command("hide Late%20Net"), QByteArray("ok"));
}

// The adapter is connected already through the user's own network: Connected at once, no
// connection is made, and disconnect() leaves it up.
void TestWiFiConnectLab::connectionTheUserMadeIsLeftAlone()
{
    // Acts as the user on the hotspot's own wlan0 socket, outside the program.
    SimulatedStation user(m_dir->path("ctrl/wlan0"));
    QVERIFY(user.open());
    QVERIFY(user.join("Upstream", SimulatedStation::Security::Wpa2, "upstream key"));
    QVERIFY(!user.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    m_connection->setInterface(adapter("wlan0"));
    m_connection->setNetworkName("Upstream");
    // The key is never used, because the existing connection counts as Connected.
    m_connection->setNetworkKey("whatever the user typed");
    QVERIFY(m_connection->connect());
    QCOMPARE(m_connection->state(), WiFiConnect::Connected);
    QCOMPARE(g_connects, 0);
    m_connection->disconnect();
    QTest::qWait(500);
    QCOMPARE(user.status("wpa_state"), QByteArray("COMPLETED"));
    QVERIFY(carrier(m_hotspot, "wlan0"));
    // Only the user's network is there; the program added none.
    QCOMPARE(daemonNetworks("wlan0").size(), 1);
}

// The user has a network for the SSID but is not connected: it is joined through it and
// never removed.
void TestWiFiConnectLab::storedProfileIsUsedAndKept()
{
    WpaClient wlan0(m_dir->path("ctrl/wlan0"));
    QVERIFY(wlan0.open());
    const std::optional<int> user = wlan0.addNetwork();
    // An open network profile that is not enabled. It gives HasProfile without connecting.
    QVERIFY(user && wlan0.setNetwork(*user, "ssid", "\"Cafe Open\"") && wlan0.setNetwork(*user, "key_mgmt", "NONE"));
    m_connection->scan(adapter("wlan0"));
    // Waits until a scan marks Cafe Open as having a profile.
    QTRY_VERIFY(m_connection->networks("wlan0").value("Cafe Open").flags & WirelessNetwork::HasProfile);
    m_connection->setInterface(adapter("wlan0"));
    m_connection->setNetworkName("Cafe Open");
    m_connection->setNetworkKey(QString());
    QVERIFY(m_connection->connect());
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Connected);
    // One WlanConnect call, made through the user's network rather than a new one.
    QCOMPARE(g_connects, 1);
    QCOMPARE(daemonNetworks("wlan0").size(), 1); // no network of the program's own
    m_connection->disconnect();
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Disconnected);
    const QList<CtrlReplies::NetworkRow> left = daemonNetworks("wlan0");
    QCOMPARE(left.size(), 1);
    // The same id as before, so the user's network was neither removed nor replaced.
    QCOMPARE(left.first().id, *user);
}

void TestWiFiConnectLab::adHocNetworkAPhoneJoins_data()
{
    // Each row pairs the value given to setSecurity with the phone's matching security and the key
    // both sides use.
    QTest::addColumn<int>("security");
    QTest::addColumn<int>("phoneSecurity");
    QTest::addColumn<QString>("key");
    QTest::newRow("open") << 0 << int(SimulatedStation::Security::Open) << QString();
    QTest::newRow("WEP") << 1 << int(SimulatedStation::Security::Wep) << "abcde";
    QTest::newRow("WPA2") << 2 << int(SimulatedStation::Security::Wpa2) << "adhoc secret";
}

// The ad hoc network has a link once a phone with the same name and key joins it.
void TestWiFiConnectLab::adHocNetworkAPhoneJoins()
{
    QFETCH(int, security);
    QFETCH(int, phoneSecurity);
    QFETCH(QString, key);
    m_connection->setInterface(adapter("wlan0"));
    // 1 selects an ad hoc network on the ibss-capable radio.
    m_connection->setAdhoc(1);
    m_connection->setSecurity(security);
    m_connection->setNetworkName("Adhoc Net");
    m_connection->setNetworkKey(key);
    QVERIFY(m_connection->connect());
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Connected);
    QVERIFY(m_connection->profileDocument().contains("<connectionType>IBSS</connectionType>"));
    QVERIFY(!carrier(m_hotspot, "wlan0")); // alone in it

    SimulatedStation phone(m_dir->path("phone/wlan0"));
    QVERIFY(phone.open());
    QVERIFY(phone.join("Adhoc Net", SimulatedStation::Security(phoneSecurity), key.toUtf8(), true));
    QVERIFY(!phone.waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    // The link only comes up once a peer with the same name and key is in the network.
    QTRY_VERIFY(carrier(m_hotspot, "wlan0"));
    QVERIFY(carrier(m_phone, "wlan0"));
    phone.leaveAll();
    // The carrier drops again when the phone leaves.
    QTRY_VERIFY(!carrier(m_hotspot, "wlan0"));
    m_connection->disconnect();
    QTRY_COMPARE(m_connection->state(), WiFiConnect::Disconnected);
}

// The library path does not exist, so nothing loads. Every call must fail or return nothing, and
// disconnect() must still be callable.
void TestWiFiConnectLab::withoutTheLibrary()
{
    WiFiConnect missing(std::make_unique<WlanLibrary>(QStringList{"/nonexistent/libtarnwick-wlan.so"}));
    QVERIFY(!missing.init());
    QVERIFY(missing.interfaces().isEmpty());
    // Takes a real interface from the loaded m_connection, so the failures below come from the
    // missing library and not from a bad interface.
    missing.setInterface(adapter("wlan0"));
    missing.setNetworkName("Upstream");
    QVERIFY(!missing.connect());
    QVERIFY(!missing.scan(adapter("wlan0")));
    missing.disconnect();
}

// Runs without a GUI but with an event loop, which QSignalSpy::wait and QTRY_* need.
QTEST_GUILESS_MAIN(TestWiFiConnectLab)
#include "tst_wificonnectlab.moc"
