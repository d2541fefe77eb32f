// SPDX-License-Identifier: GPL-3.0-or-later
// What a client reaches through router mode that takes more than a plain exchange: a path
// with a narrower link (ICMP errors about TCP), DNS over TCP, and the sharing PC itself.
//
// Topology (every host a lab namespace):
//
//   phone eth0 ── lan0 [hotspot] pub0 ── eth0 [gateway] eth1 ══ eth0 [router] eth1 ── eth0 [server]
//
// The hotspot runs the runner with lan0 as the private and pub0 (198.51.100.2) as the public
// interface, MTU 1500 everywhere but on the link between the two routers (═), which carries
// at most 1400 bytes, as PPPoE lines and tunnels do; both ends of each TCP connection thus
// announce a segment size that does not fit it. The gateway (198.51.100.1, 10.99.0.1) and the
// router (10.99.0.2, 203.0.113.1) lead to the server (203.0.113.10: busybox httpd, iperf3;
// 203.0.113.53: dnsmasq, the hotspot's DNS server). The hotspot itself serves a page on its Internet-side address. Offloads are
// off on every link, as in the router benchmark, so both paths carry MTU-sized frames.
// The last case stops the runner and measures kernel NAT (iptables MASQUERADE) in the same
// topology as the yardstick of the upload.
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/webserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

const QString kGateway = QStringLiteral("192.168.51.1");
const QString kPublic = QStringLiteral("198.51.100.2");
const QString kUpstream = QStringLiteral("198.51.100.1");
const QString kRouter = QStringLiteral("10.99.0.2");
const QString kServer = QStringLiteral("203.0.113.10");
const QString kDnsServer = QStringLiteral("203.0.113.53");
constexpr int kNarrowMtu = 1400;
constexpr int kUploadSize = 4 * 1024 * 1024 + 5;
constexpr int kIperfSeconds = 3;
// Four strings of 200 characters: an answer of some 900 bytes, too big for plain UDP DNS.
constexpr int kTxtStrings = 4;

} // namespace

class TestRouterReach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadCrossesTheNarrowLink();
    void tcpTracerouteSeesTheUpstreamRouter();
    void dnsOverTcpAnsweredUpstream_data();
    void dnsOverTcpAnsweredUpstream();
    void hostReachedByItsInternetAddress();
    void uploadKeepsUpWithKernelNat();

private:
    void buildTopology();
    void startServers();
    QString path(const QString &name) const { return m_dir->path(name); }
    // iperf3 from the phone to the server: bits per second received, 0 on failure.
    double iperfUpload();

    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<ScratchDir> m_hostDir;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<WebServer> m_hostWeb;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    std::unique_ptr<ProcessLines> m_dnsmasq;
    QString m_phone, m_hotspot, m_gateway, m_router, m_server;
    QByteArray m_lease;
    double m_tarnwickUpload = 0;
};

void TestRouterReach::buildTopology()
{
    m_phone = m_lab->addHost("phone");
    m_hotspot = m_lab->addHost("hotspot");
    m_gateway = m_lab->addHost("gateway");
    m_router = m_lab->addHost("router");
    m_server = m_lab->addHost("server");
    for (const QString &host : {m_phone, m_hotspot, m_gateway, m_router, m_server})
        QVERIFY(!host.isEmpty());
    m_lab->addLink(m_phone, "eth0", m_hotspot, "lan0");
    m_lab->addLink(m_hotspot, "pub0", m_gateway, "eth0");
    m_lab->addLink(m_gateway, "eth1", m_router, "eth0");
    m_lab->addLink(m_router, "eth1", m_server, "eth0");
    for (const auto &[host, ifname] : {std::pair{m_gateway, "eth1"}, std::pair{m_router, "eth0"}})
        QCOMPARE(m_lab->ip(host, {"link", "set", ifname, "mtu", QString::number(kNarrowMtu)}).exitCode, 0);
    for (const auto &[host, ifname] : {std::pair{m_phone, "eth0"}, std::pair{m_hotspot, "lan0"},
                                       std::pair{m_hotspot, "pub0"}, std::pair{m_gateway, "eth0"},
                                       std::pair{m_gateway, "eth1"}, std::pair{m_router, "eth0"},
                                       std::pair{m_router, "eth1"}, std::pair{m_server, "eth0"}})
        m_lab->run(host, {"ethtool", "-K", ifname, "tso", "off", "gso", "off", "gro", "off", "tx", "off", "rx", "off"});
    m_lab->addAddress(m_hotspot, "pub0", kPublic + "/24");
    m_lab->addAddress(m_gateway, "eth0", kUpstream + "/24");
    m_lab->addAddress(m_gateway, "eth1", "10.99.0.1/24");
    m_lab->addAddress(m_router, "eth0", kRouter + "/24");
    m_lab->addAddress(m_router, "eth1", "203.0.113.1/24");
    m_lab->addAddress(m_server, "eth0", kServer + "/24");
    m_lab->addAddress(m_server, "eth0", kDnsServer + "/24");
    m_lab->addRoute(m_hotspot, {"default", "via", kUpstream});
    m_lab->addRoute(m_gateway, {"203.0.113.0/24", "via", kRouter});
    m_lab->addRoute(m_router, {"default", "via", "10.99.0.1"});
    m_lab->addRoute(m_server, {"default", "via", "203.0.113.1"});
    for (const QString &router : {m_gateway, m_router})
        QCOMPARE(m_lab->run(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}).exitCode, 0);
    m_lab->writeEtcFile(m_hotspot, "resolv.conf", ("nameserver " + kDnsServer + "\n").toLatin1());
    m_lab->writeEtcFile(m_phone, "resolv.conf", ("nameserver " + kGateway + "\n").toLatin1());
}

void TestRouterReach::startServers()
{
    QStringList dnsmasq{"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                        "--bind-interfaces", "--listen-address=" + kDnsServer,
                        "--address=/example.test/" + kServer, "--log-queries", "--log-facility=-", "--pid-file="};
    QStringList strings;
    for (int i = 0; i < kTxtStrings; ++i)
        strings << QString(200, QChar('a' + i));
    dnsmasq << "--txt-record=big.example.test," + strings.join(',');
    m_dnsmasq = std::make_unique<ProcessLines>(m_lab->start(m_server, dnsmasq));
    QVERIFY2(!m_dnsmasq->next("started", 10000).isEmpty(), m_dnsmasq->seen().constData());
    m_web = std::make_unique<WebServer>(*m_lab, *m_dir);
    QVERIFY(m_web->start(m_server, kServer));
    m_hostWeb = std::make_unique<WebServer>(*m_lab, *m_hostDir);
    QVERIFY(m_hostWeb->start(m_hotspot, kPublic));
    m_lab->start(m_server, {"iperf3", "-s", "-B", kServer, "-p", "5201"});
}

void TestRouterReach::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    m_hostDir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid() && m_hostDir->isValid());
    QVERIFY(m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true));
    m_lab = std::make_unique<Lab>();
    buildTopology();
    startServers();
    m_runner = std::make_unique<HeadlessRunner>(*m_lab, m_hotspot, TARNWICK_HEADLESS);
    QVERIFY(m_runner->start({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"}}));
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0, m_runner->output().constData());

    const Lab::Result lease = m_lab->run(m_phone, {"busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-f", "-t", "5",
                                                   "-s", path("udhcpc.sh")}, 30000);
    for (const QByteArray &line : lease.out.split('\n'))
        if (line.startsWith("event=bound"))
            m_lease = DhcpClients::fields(line).value("ip");
    QVERIFY2(!m_lease.isEmpty(), (lease.out + lease.err).constData());
}

void TestRouterReach::cleanupTestCase()
{
    m_runner.reset();
    m_lab.reset();
    m_dir.reset();
    m_hostDir.reset();
}

double TestRouterReach::iperfUpload()
{
    const Lab::Result r = m_lab->run(m_phone, {"iperf3", "-c", kServer, "-p", "5201", "-t",
                                               QString::number(kIperfSeconds), "-J", "--connect-timeout", "3000"},
                                     (kIperfSeconds + 20) * 1000);
    const QJsonObject end = QJsonDocument::fromJson(r.out).object().value("end").toObject();
    return end.value("sum_received").toObject().value("bits_per_second").toDouble();
}

// The phone sends full 1500-byte segments with don't-fragment set; the gateway cannot pass
// them to the server and answers "need to fragment" to the public address. Only when that
// error reaches the phone does it lower its path MTU and the upload go through.
void TestRouterReach::uploadCrossesTheNarrowLink()
{
    QByteArray data(kUploadSize, '\0');
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(data.data()),
                                         reinterpret_cast<quint32 *>(data.data()) + data.size() / 4);
    QVERIFY(m_dir->write("upload", data));
    const Lab::Result post = m_lab->run(m_phone, {"curl", "-sS", "--max-time", "30", "--data-binary",
                                                  "@" + path("upload"), "-H", "Content-Type: application/octet-stream",
                                                  "http://" + kServer + "/cgi-bin/sha256"}, 40000);
    QVERIFY2(post.exitCode == 0, post.err.constData());
    QCOMPARE(post.out.trimmed(), m_dir->sha256("upload"));

    m_tarnwickUpload = iperfUpload();
    QVERIFY2(m_tarnwickUpload > 0, "iperf3 upload through the hotspot carried nothing");
    const Lab::Result route = m_lab->run(m_phone, {"ip", "route", "get", kServer});
    QVERIFY2(route.out.contains("mtu " + QByteArray::number(kNarrowMtu)), route.out.constData());
}

// traceroute -T sends SYNs with rising TTLs: the first hop is the hotspot's gateway, the
// second the upstream router and the third the next router, whose time-exceeded messages
// quote translated SYNs.
void TestRouterReach::tcpTracerouteSeesTheUpstreamRouter()
{
    const Lab::Result r = m_lab->run(m_phone, {"traceroute", "-T", "-n", "-q", "1", "-w", "2", "-m", "5", "-p", "80",
                                               kServer}, 30000);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QStringList hops;
    for (const QByteArray &line : r.out.split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2)
            hops << QString::fromLatin1(fields.at(1));
    }
    QCOMPARE(hops, (QStringList{kGateway, kUpstream, kRouter, kServer}));
}

void TestRouterReach::dnsOverTcpAnsweredUpstream_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("over TCP from the start") << QStringList{"+tcp"} << QByteArray();
    QTest::newRow("retried over TCP after a truncated answer")
        << QStringList{"+noedns"} << QByteArray("Truncated, retrying in TCP mode");
}

// The resolver's TCP connection to the gateway's port 53 is redirected to the upstream
// server, which sees the hotspot's public address; the answer is larger than 512 bytes.
void TestRouterReach::dnsOverTcpAnsweredUpstream()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, note);
    const Lab::Result r = m_lab->run(m_phone, QStringList{"dig", "@" + kGateway, "+time=3", "+tries=1"} + options
                                                  + QStringList{"big.example.test", "TXT"}, 20000);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QVERIFY2(r.out.contains("status: NOERROR"), r.out.constData());
    QVERIFY2(r.out.contains(QByteArray(200, 'd')), r.out.constData());
    QVERIFY2(r.out.contains("SERVER: " + kGateway.toLatin1() + "#53(" + kGateway.toLatin1() + ") (TCP)"),
             r.out.constData());
    if (!note.isEmpty())
        QVERIFY2(r.out.contains(note), r.out.constData());
    const int at = r.out.indexOf("MSG SIZE  rcvd: ");
    QVERIFY(at >= 0);
    QVERIFY2(r.out.mid(at + 16).split('\n').first().toInt() > 512, r.out.constData());
    const QByteArray logged = m_dnsmasq->next("query[TXT] big.example.test", 5000);
    QVERIFY2(logged.endsWith("from " + kPublic.toLatin1()), logged.constData());
}

// The PC is reached by its address on the home network, as through the host's own routing:
// untranslated (its server sees the phone's own address), and it answers pings.
void TestRouterReach::hostReachedByItsInternetAddress()
{
    const Lab::Result page = m_lab->run(m_phone, {"curl", "-sS", "--max-time", "5", "http://" + kPublic + "/cgi-bin/peer"},
                                        10000);
    QVERIFY2(page.exitCode == 0, page.err.constData());
    QCOMPARE(page.out.trimmed(), m_lease);
    QVERIFY(m_lab->ping(m_phone, kPublic, 3));
}

// The yardstick: kernel NAT in the same topology, after the runner's stop.
void TestRouterReach::uploadKeepsUpWithKernelNat()
{
    QVERIFY(m_tarnwickUpload > 0);
    QVERIFY(m_runner->stop());
    QCOMPARE(m_lab->ip(m_hotspot, {"addr", "add", kGateway + "/24", "dev", "lan0"}).exitCode, 0);
    QCOMPARE(m_lab->run(m_hotspot, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}).exitCode, 0);
    QCOMPARE(m_lab->run(m_hotspot, {"iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "pub0", "-j", "MASQUERADE"})
                 .exitCode, 0);
    const double kernel = iperfUpload();
    QVERIFY2(kernel > 0, "iperf3 upload through kernel NAT carried nothing");
    const double ratio = m_tarnwickUpload / kernel;
    qInfo("upload over the narrow link: Tarnwick %.0f Mbit/s, kernel NAT %.0f Mbit/s, ratio %.2f",
          m_tarnwickUpload / 1e6, kernel / 1e6, ratio);
    QVERIFY2(ratio >= 0.3, qPrintable(QString::number(ratio)));
}

QTEST_GUILESS_MAIN(TestRouterReach)
#include "tst_routerreach.moc"
