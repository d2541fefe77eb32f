// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi Direct access point end to end: tarnwick-headless shares its connection through
// the group that its Wi-Fi Direct library runs on a simulated radio, and simulated phones
// join the group as ordinary clients.
//
// Topology (every host a lab namespace; "~" is the simulated air):
//
//   phone1 wlan0 ~┐
//                 ├~ p2p-wlan0-0 [hotspot] pub0 ── eth0 [gateway]
//   phone2 wlan0 ~┘   (group of radio wlan0, which can also run the hosted network)
//
// The hotspot runs the runner with "accesspoint" as the private side and pub0 (198.51.100.2,
// default route via 198.51.100.1) as the public side; its radio wlan0 has a P2P device and
// can run access points, so both access points are available. The gateway runs dnsmasq
// (example.test is 198.51.100.1) and busybox httpd. tcpdump in the hotspot captures the
// DHCP requests to 192.168.137.1 on the group's interface and on pub0. The runner's
// machine-wide store names the simulator's sockets.
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiohotspot.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"

#include <QHostAddress>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

const QString kGateway = QStringLiteral("198.51.100.1");
const QString kGroup = QStringLiteral("p2p-wlan0-0");
const QByteArray kName = "Direct Caf\xc3\xa9";
const QByteArray kKey = "clé du groupe"; // beyond ASCII: 14 bytes in UTF-8

// A DHCP request of the program as a capture shows it.
struct CapturedRequest {
    QByteArray mac;       // colon form
    QString requested;    // option 50
    int payloadSize = 0;
};

// The DHCP requests to 192.168.137.1:67 in a pcap file of an Ethernet link.
QList<CapturedRequest> requestsIn(const QString &path)
{
    QFile file(path);
    QList<CapturedRequest> found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QByteArray data = file.readAll();
    const auto u16 = [&](int at) { return qFromBigEndian<quint16>(data.constData() + at); };
    for (int at = 24; at + 16 <= data.size();) {
        const int captured = int(qFromLittleEndian<quint32>(data.constData() + at + 8));
        const int frame = at + 16;
        at = frame + captured;
        if (at > data.size() || captured < 14 + 20 + 8 || u16(frame + 12) != 0x0800)
            continue;
        const int ip = frame + 14;
        const int udp = ip + (data.at(ip) & 0x0F) * 4;
        const QHostAddress destination(qFromBigEndian<quint32>(data.constData() + ip + 16));
        if (data.at(ip + 9) != 17 || destination != QHostAddress("192.168.137.1") || u16(udp + 2) != 67)
            continue;
        const QByteArray payload = data.mid(udp + 8, u16(udp + 4) - 8);
        CapturedRequest request;
        request.payloadSize = payload.size();
        request.mac = payload.mid(28, 6).toHex(':');
        if (payload.size() >= 249 && payload.mid(240, 5) == QByteArray::fromHex("3501033204"))
            request.requested = QHostAddress(qFromBigEndian<quint32>(payload.constData() + 245)).toString();
        found << request;
    }
    return found;
}

} // namespace

class TestWyndlinkEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wifiDirectIsPreferred();
    void phonesLeaseAndReachTheInternet();
    void requestsOnlyOnTheGroupsInterface();
    void radioSwitchedOffStopsSharing();
    void withoutTheLibraryTheHostedNetworkIsUsed();

private:
    void writeSystemStore();
    bool startRunner(HeadlessRunner &runner);
    QProcess *capture(const QString &ifname, const QString &file);
    SimulatedStation &phone(int n) { return m_air->phone(n); }
    QString phoneHost(int n) const { return m_air->phoneHost(n); }
    QByteArray phoneMac(int n);
    QByteArray udhcpcLease(int n);
    bool waitForDefaultRoute(int n);

    std::unique_ptr<RadioHotspot> m_air;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    QProcess *m_groupCapture = nullptr;
    QProcess *m_publicCapture = nullptr;
};

void TestWyndlinkEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_air = std::make_unique<RadioHotspot>();
    RadioHotspot::Options options;
    options.phones = 2;
    options.hotspotCaps = "ap+p2p";
    options.blobSize = 512 * 1024 + 5;
    options.radioSimulator = TARNWICK_RADIOSIM;
    const QString failed = m_air->build(options);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    writeSystemStore();
    m_runner = std::make_unique<HeadlessRunner>(m_air->lab(), m_air->hotspot(), TARNWICK_HEADLESS);
    m_runner->setEnvironment({"XDG_CONFIG_DIRS=" + m_air->dir().path("system")});
}

void TestWyndlinkEndToEnd::cleanupTestCase()
{
    m_runner.reset();
    m_air.reset();
}

void TestWyndlinkEndToEnd::writeSystemStore()
{
    QVERIFY(m_air->dir().write("system/Orrinsby/TarnwickSystem.conf",
                         "[wlan]\ncontrolDirectory=" + QFile::encodeName(m_air->dir().path("ctrl")) + "\nglobalControlSocket="
                             + QFile::encodeName(m_air->dir().path("global")) + '\n'));
}

bool TestWyndlinkEndToEnd::startRunner(HeadlessRunner &runner)
{
    const HeadlessRunner::Options options{{"publicNetworkInterfaceName", "pub0"},
                                          {"privateNetworkInterfaceName", "accesspoint"},
                                          {"networkName", QString::fromUtf8(kName)},
                                          {"networkKey", QString::fromUtf8(kKey)}};
    return runner.start(options) && runner.waitFor("state Started", 30000) >= 0;
}

QProcess *TestWyndlinkEndToEnd::capture(const QString &ifname, const QString &file)
{
    QProcess *process = m_air->lab().start(m_air->hotspot(), {"tcpdump", "-i", ifname, "-n", "-U", "-w", m_air->dir().path(file),
                                                 "udp and dst port 67 and dst host 192.168.137.1"});
    ProcessLines lines(process);
    return lines.next("listening on", 10000).isEmpty() ? nullptr : process;
}

QByteArray TestWyndlinkEndToEnd::phoneMac(int n)
{
    return m_air->lab().ip(phoneHost(n), {"-br", "link", "show", "dev", "wlan0"}).out.simplified().split(' ').value(2);
}

QByteArray TestWyndlinkEndToEnd::udhcpcLease(int n)
{
    ProcessLines udhcpc(m_air->lab().start(phoneHost(n), {"busybox", "udhcpc", "-i", "wlan0", "-f", "-q", "-x",
                                                    QStringLiteral("hostname:phone%1").arg(n), "-s",
                                                    m_air->dir().path("udhcpc.sh")}));
    return DhcpClients::fields(udhcpc.next("event=bound", 20000)).value("ip");
}

bool TestWyndlinkEndToEnd::waitForDefaultRoute(int n)
{
    for (int i = 0; i < 50; ++i) {
        if (m_air->lab().ip(phoneHost(n), {"route", "show", "default"}).out.contains("via 192.168.51.1"))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// With the hosted network and the Wi-Fi Direct access point both available, the group
// runs the private side: the gateway address is on the group's interface, not the radio.
void TestWyndlinkEndToEnd::wifiDirectIsPreferred()
{
    QVERIFY2(startRunner(*m_runner), m_runner->output().constData());
    const QByteArray &output = m_runner->output();
    QVERIFY2(output.contains("wyndlink Starting\n") && output.contains("wyndlink Started\n"), output.constData());
    QVERIFY2(!output.contains("hostednetwork"), output.constData());
    QVERIFY(m_air->lab().ip(m_air->hotspot(), {"-4", "addr", "show", "dev", kGroup}).out.contains("192.168.51.1/24"));
    QVERIFY(!m_air->lab().ip(m_air->hotspot(), {"-4", "addr", "show", "dev", "wlan0"}).out.contains("192.168.51.1"));
    m_groupCapture = capture(kGroup, "group.pcap");
    m_publicCapture = capture("pub0", "public.pcap");
    QVERIFY(m_groupCapture && m_publicCapture);
}

// Two phones join with the name and key, take their leases from the program's DHCP
// server and reach the Internet through the translation; one leaves and comes back.
void TestWyndlinkEndToEnd::phonesLeaseAndReachTheInternet()
{
    QVERIFY(m_runner->running());
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY2(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty(), phone(1).events().join('\n').constData());
    const QByteArray lease = udhcpcLease(1);
    QVERIFY2(DhcpClients::inRange(lease, "192.168.51.10", "192.168.51.50"), lease.constData());
    QTRY_VERIFY2_WITH_TIMEOUT((m_runner->read(), m_runner->output().contains("user " + lease + ' ')),
                              m_runner->output().constData(), 10000);
    QVERIFY(waitForDefaultRoute(1));
    const Lab::Result get = m_air->lab().run(phoneHost(1), {"curl", "-sS", "--max-time", "30", "-o", m_air->dir().path("download"),
                                                      "http://example.test/blob"}, 40000);
    QVERIFY2(get.exitCode == 0, get.err.constData());
    QCOMPARE(m_air->dir().sha256("download"), m_air->web().blobSha());

    QVERIFY(phone(2).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(2).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    ProcessLines dhclient(m_air->lab().start(phoneHost(2), DhcpClients::dhclientCommand(m_air->dir(), {"-1", "-d"}, "wlan0")));
    const QByteArray bound = dhclient.next("reason=BOUND", 30000);
    QVERIFY2(!bound.isEmpty(), dhclient.seen().constData());
    const QByteArray second = DhcpClients::fields(bound).value("ip");
    QVERIFY(DhcpClients::inRange(second, "192.168.51.10", "192.168.51.50") && second != lease);
    QVERIFY(waitForDefaultRoute(2));
    QVERIFY(m_air->lab().ping(phoneHost(2), kGateway, 3));

    QVERIFY(phone(1).leaveAll());
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QVERIFY(m_air->lab().ping(phoneHost(1), kGateway, 3));
}

// One request per association, on the group's interface only: the same phone twice asks
// for the same address, the second phone for the next one. The last one goes out when the
// library's thread hears of the association again, which may come after the phone's own
// pings on a busy machine: the captures run until the group's holds three requests (or a
// while), then a moment longer for any request too many.
void TestWyndlinkEndToEnd::requestsOnlyOnTheGroupsInterface()
{
    for (int i = 0; i < 150 && requestsIn(m_air->dir().path("group.pcap")).size() < 3; ++i)
        QTest::qWait(100);
    QTest::qWait(300);
    Lab::stop(m_groupCapture);
    Lab::stop(m_publicCapture);
    const QList<CapturedRequest> group = requestsIn(m_air->dir().path("group.pcap"));
    QStringList seen;
    for (const CapturedRequest &request : group)
        seen << QString::fromLatin1(request.mac) + QLatin1Char(' ') + request.requested + QLatin1Char(' ')
                + QString::number(request.payloadSize);
    const QString first = QString::fromLatin1(phoneMac(1)) + QStringLiteral(" 192.168.137.2 328");
    const QString second = QString::fromLatin1(phoneMac(2)) + QStringLiteral(" 192.168.137.3 328");
    QVERIFY2(seen == (QStringList{first, second, first}), qPrintable(seen.join(QStringLiteral(", "))));
    QCOMPARE(requestsIn(m_air->dir().path("public.pcap")).size(), 0);
    QVERIFY(QFileInfo(m_air->dir().path("public.pcap")).size() > 0); // the capture ran
}

// The radio is switched off while sharing runs: the group ends and sharing stops, through
// Stopping to Stopped. Two sound paths race to stop it: the access point's own report (the
// library saw the group removed: "wyndlink Stopped") and the worker's look at its adapters
// (the group's interface is gone: the worker stops the access point, "wyndlink Stopping").
// Their lines come from different threads, so their order against "state Stopping" says
// nothing; that the report alone stops the worker's object is tst_wyndlinkobject's.
void TestWyndlinkEndToEnd::radioSwitchedOffStopsSharing()
{
    QVERIFY(m_runner->running());
    const int from = m_runner->output().size();
    QCOMPARE(m_air->simulator().command("radio-off hotspot wlan0"), QByteArray("ok"));
    QVERIFY2(m_runner->waitForExit(20000), m_runner->output().constData());
    const QByteArray tail = m_runner->output().mid(from);
    QVERIFY2(tail.contains("wyndlink Stopped\n") || tail.contains("wyndlink Stopping\n"), tail.constData());
    QVERIFY2(!tail.contains("wyndlink Started\n"), tail.constData());
    QVERIFY2(m_runner->states(from) == (QByteArrayList{"Stopping", "Stopped"}), tail.constData());
    QVERIFY(!m_air->lab().ip(m_air->hotspot(), {"link", "show"}).out.contains(kGroup.toLatin1()));
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QCOMPARE(m_air->simulator().command("radio-on hotspot wlan0"), QByteArray("ok"));
    for (int n = 1; n <= 2; ++n)
        phone(n).leaveAll();
}

// The same machine with the program but not its Wi-Fi Direct library: it runs and shares
// through the hosted network.
void TestWyndlinkEndToEnd::withoutTheLibraryTheHostedNetworkIsUsed()
{
    QVERIFY(QDir().mkpath(m_air->dir().path("bin")));
    const QString bin = m_air->dir().path("bin/tarnwick-headless");
    QVERIFY(QFile::copy(TARNWICK_HEADLESS, bin));
    QVERIFY(QFile::copy(TARNWICK_WLAN_LIBRARY_PATH, m_air->dir().path("bin/libtarnwick-wlan.so")));
    QVERIFY(!QFileInfo::exists(m_air->dir().path("bin/libwyndlink.so")));
    m_runner.reset();
    m_runner = std::make_unique<HeadlessRunner>(m_air->lab(), m_air->hotspot(), bin);
    m_runner->setEnvironment({"XDG_CONFIG_DIRS=" + m_air->dir().path("system")});
    QVERIFY2(startRunner(*m_runner), m_runner->output().constData());
    const QByteArray &output = m_runner->output();
    QVERIFY2(output.contains("hostednetwork Started\n") && !output.contains("wyndlink"), output.constData());
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    const QByteArray lease = udhcpcLease(1);
    QVERIFY2(DhcpClients::inRange(lease, "192.168.51.10", "192.168.51.50"), lease.constData());
    QVERIFY(waitForDefaultRoute(1));
    QVERIFY(m_air->lab().ping(phoneHost(1), kGateway, 3));
    QVERIFY2(m_runner->stop(), m_runner->output().constData());
    phone(1).leaveAll();
}

QTEST_GUILESS_MAIN(TestWyndlinkEndToEnd)
#include "tst_wyndlinke2e.moc"
