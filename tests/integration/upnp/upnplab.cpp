// SPDX-License-Identifier: GPL-3.0-or-later
// The UPnP lab: a hotspot between devices and a miniupnpd router, with the real UPnP peers.
#include "upnplab.h"

#include "tests/lab/dhcpclients.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const QString UPnPLab::kHotspotPublic = QStringLiteral("198.51.100.2");
const QString UPnPLab::kRouterLan = QStringLiteral("198.51.100.1");
const QString UPnPLab::kRouterWan = QStringLiteral("203.0.113.1");
const QString UPnPLab::kInternet = QStringLiteral("203.0.113.10");
// Given to miniupnpd only as ext_ip; build never assigns it to an interface, so the router's eth1
// actually carries kRouterWan.
const QString UPnPLab::kRouterExternal = QStringLiteral("81.2.3.4");
const QString UPnPLab::kGateway = QStringLiteral("192.168.51.1");

namespace {

// The chains miniupnpd's nftables backend fills (table "filter", family inet).
const QByteArray kRouterRules = "table inet filter {\n"
                                "  chain miniupnpd { }\n"
                                "  chain prerouting_miniupnpd { }\n"
                                "  chain postrouting_miniupnpd { }\n"
                                "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                                "  chain prerouting { type nat hook prerouting priority -100; policy accept; "
                                "jump prerouting_miniupnpd; }\n"
                                "  chain postrouting { type nat hook postrouting priority 100; policy accept; "
                                "jump postrouting_miniupnpd; }\n"
                                "}\n";

const QByteArray kEchoScript = "#!/bin/sh\n"
                               "echo \"Content-Type: text/plain\"\n"
                               "echo\n"
                               "peer=${REMOTE_ADDR#[::ffff:}\n"
                               "printf '%s ' \"${peer%]}\"\n"
                               "head -c \"${CONTENT_LENGTH:-0}\"\n";

} // namespace

UPnPLab::UPnPLab()
    : m_dir(std::make_unique<ScratchDir>())
    , m_lab(std::make_unique<Lab>())
{
}

// The runner is constructed on *m_lab, so it is released first while the lab still exists.
UPnPLab::~UPnPLab()
{
    m_runner.reset();
    m_lab.reset();
}

// Returns false as soon as any host or scratch file cannot be created; the links and addresses
// after that are not checked.
bool UPnPLab::build()
{
    phone = m_lab->addHost("phone");
    laptop = m_lab->addHost("laptop");
    m_switch = m_lab->addHost("switch");
    hotspot = m_lab->addHost("hotspot");
    router = m_lab->addHost("router");
    internet = m_lab->addHost("internet");
    for (const QString &host : {phone, laptop, m_switch, hotspot, router, internet})
        if (host.isEmpty())
            return false;
    // The echo CGI goes under www/cgi-bin because startEchoServer serves the www directory and
    // echo requests /cgi-bin/echo.
    if (!m_dir->isValid() || !m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true)
        || !m_dir->write("www/cgi-bin/echo", kEchoScript, true) || !m_dir->write("router.nft", kRouterRules))
        return false;
    // The switch host bridges p0 to p2, putting the hotspot's lan0, the phone and the laptop on
    // one segment behind the hotspot.
    m_lab->addLink(m_switch, "p0", hotspot, "lan0");
    m_lab->addLink(m_switch, "p1", phone, "eth0");
    m_lab->addLink(m_switch, "p2", laptop, "eth0");
    if (!m_lab->addBridge(m_switch, "br0", {"p0", "p1", "p2"}))
        return false;
    // Fixed MACs let a test match a client's lease in the runner's output, as the hairpin test
    // does with the phone's MAC.
    m_lab->ip(phone, {"link", "set", "eth0", "address", "02:00:00:51:00:01"});
    m_lab->ip(laptop, {"link", "set", "eth0", "address", "02:00:00:51:00:02"});
    // The public side is routed: hotspot pub0 to router eth0, and router eth1 to the internet
    // host. Both ends use the router as their default route.
    m_lab->addLink(hotspot, "pub0", router, "eth0");
    m_lab->addLink(router, "eth1", internet, "eth0");
    m_lab->addAddress(hotspot, "pub0", kHotspotPublic + "/24");
    m_lab->addAddress(router, "eth0", kRouterLan + "/24");
    m_lab->addAddress(router, "eth1", kRouterWan + "/24");
    m_lab->addAddress(internet, "eth0", kInternet + "/24");
    m_lab->addRoute(hotspot, {"default", "via", kRouterLan});
    m_lab->addRoute(internet, {"default", "via", kRouterWan});
    m_lab->writeEtcFile(hotspot, "resolv.conf", "nameserver 203.0.113.53\n");
    // Forwarding lets the internet host and the hotspot reach each other through the router. The
    // empty miniupnpd chains give its nftables backend chains to fill, and they are already hooked
    // into forward and nat.
    return m_lab->run(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}).exitCode == 0
        && m_lab->run(router, {"nft", "-f", m_dir->path("router.nft")}).exitCode == 0;
}

bool UPnPLab::startRouter(bool dhcp)
{
    const QByteArray config = "ext_ifname=eth1\n"
                              "ext_ip=" + kRouterExternal.toLatin1() + "\n"
                              "listening_ip=eth0\n"
                              "port=5000\n"
                              "enable_upnp=yes\n"
                              "enable_natpmp=no\n"
                              "secure_mode=no\n"
                              "force_igd_desc_v1=yes\n"
                              "friendly_name=Lab Router\n"
                              "uuid=3f0c4a52-5d1e-4c6b-9b7e-0a1b2c3d4e5f\n"
                              "lease_file=" + m_dir->path("upnp.leases").toLocal8Bit() + "\n"
                              "allow 1024-65535 198.51.100.0/24 1024-65535\n"
                              "deny 0-65535 0.0.0.0/0 0-65535\n";
    if (!m_dir->write("miniupnpd.conf", config))
        return false;
    m_miniupnpd = std::make_unique<ProcessLines>(
        m_lab->start(router, {"miniupnpd", "-d", "-f", m_dir->path("miniupnpd.conf"), "-P", m_dir->path("miniupnpd.pid")}));
    // An empty line means the banner did not appear within 10 s.
    if (m_miniupnpd->next("HTTP listening on port 5000", 10000).isEmpty())
        return false;
    if (!dhcp)
        return true;
    // DHCP on the router's LAN with --port=0, which turns dnsmasq's DNS off. Clients get addresses
    // in .100 to .150 and kRouterLan as their gateway. This function counts as successful once the
    // range line is logged.
    ProcessLines dnsmasq(m_lab->start(router, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0",
                                               "--dhcp-range=198.51.100.100,198.51.100.150,255.255.255.0,1h",
                                               "--dhcp-option=3," + kRouterLan, "--interface=eth0",
                                               "--bind-interfaces", "--dhcp-leasefile=" + m_dir->path("leases"),
                                               "--log-dhcp", "--log-facility=-", "--pid-file="}));
    return !dnsmasq.next("DHCP, IP range", 10000).isEmpty();
}

bool UPnPLab::startRunner(const HeadlessRunner::Options &options)
{
    m_runner = std::make_unique<HeadlessRunner>(*m_lab, hotspot, TARNWICK_HEADLESS);
    // insert overwrites any interface names the caller passed, so the runner always uses pub0 and
    // lan0.
    HeadlessRunner::Options all = options;
    all.insert("publicNetworkInterfaceName", "pub0");
    all.insert("privateNetworkInterfaceName", "lan0");
    if (!m_runner->start(all))
        return false;
    // started keeps waitFor's result; a negative value means "state Started" was not seen within
    // 30 s.
    started = m_runner->waitFor("state Started", 30000);
    return started >= 0;
}

QByteArray UPnPLab::lease(const QString &client, const QByteArray &hostName)
{
    // One-shot busybox udhcpc run: it stays in the foreground, makes 5 tries 2 s apart, exits
    // after the lease or on failure, and sends the given hostname. The script prints the event
    // lines parsed below.
    const Lab::Result r = m_lab->run(client, {"busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-f", "-t", "5", "-T", "2",
                                              "-x", "hostname:" + hostName, "-s", m_dir->path("udhcpc.sh")},
                                     30000);
    // Returns the ip field of the first bound event, or an empty array if no lease was obtained.
    for (const QByteArray &line : r.out.split('\n'))
        if (line.startsWith("event=bound"))
            return DhcpClients::fields(line).value("ip");
    return QByteArray();
}

Lab::Result UPnPLab::run(const QString &host, const QStringList &command, int timeoutMs)
{
    QProcess *process = m_lab->start(host, command);
    Lab::Result result;
    // qWaitFor keeps the event loop running while waiting. On timeout the process is stopped and a
    // default Result with no output is returned.
    if (!QTest::qWaitFor([process] { return process->state() == QProcess::NotRunning; }, timeoutMs)) {
        Lab::stop(process);
        return result;
    }
    // A crash reports -1, so callers that check for exit code 0 treat it as a failure.
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

Lab::Result UPnPLab::upnpc(const QString &host, const QStringList &arguments, const QString &url)
{
    QStringList command{"upnpc"};
    // With -u, upnpc uses that root description directly instead of discovering a gateway.
    if (!url.isEmpty())
        command << "-u" << url;
    return run(host, command + arguments);
}

QStringList UPnPLab::routerMappings()
{
    const Lab::Result listed =
        upnpc(hotspot, {"-l"}, QStringLiteral("http://%1:5000/rootDesc.xml").arg(kRouterLan));
    // " 0 TCP 18000->198.51.100.2:18000 'Tarnwick (web)' '' 604798"
    static const QRegularExpression row(QStringLiteral("^\\s*\\d+ (TCP|UDP)\\s+(\\d+->[\\d.]+:\\d+)\\s+('[^']*')"));
    QStringList mappings;
    for (const QByteArray &line : listed.out.split('\n')) {
        const QRegularExpressionMatch match = row.match(QString::fromUtf8(line));
        if (match.hasMatch())
            mappings << match.captured(1) + ' ' + match.captured(2) + ' ' + match.captured(3);
    }
    return mappings;
}

bool UPnPLab::startEchoServer(const QString &host, int port)
{
    // httpd runs in the foreground, and its process is not waited on here.
    m_lab->start(host, {"busybox", "httpd", "-f", "-p", QString::number(port), "-h", m_dir->path("www")});
    // Ready once it answers inside its own host.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Polls up to 50 times, each with a 2 s curl limit and a 100 ms pause between tries, until
        // the CGI answers on the host's loopback.
        if (!echo(host, "127.0.0.1", port, "ready", 2).isEmpty())
            return true;
        QTest::qWait(100);
    }
    return false;
}

QByteArray UPnPLab::echo(const QString &host, const QString &address, int port, const QByteArray &body,
                         int timeoutSeconds)
{
    // The process timeout is 5 s longer than curl's --max-time, so curl normally gives up on its
    // own first. Any non-zero exit, including an HTTP transport error, yields an empty result.
    const Lab::Result r = run(host, {"curl", "-sS", "--max-time", QString::number(timeoutSeconds),
                                            "--data-binary", QString::fromLatin1(body),
                                            QStringLiteral("http://%1:%2/cgi-bin/echo").arg(address).arg(port)},
                                     (timeoutSeconds + 5) * 1000);
    return r.exitCode == 0 ? r.out : QByteArray();
}

std::unique_ptr<QTcpServer> listenIn(Lab &lab, const QString &host, const QString &address)
{
    if (!lab.enter(host))
        return nullptr;
    // The socket is created between enter and leave, so it belongs to whatever context enter
    // switches to for host. bind and listen then run after leave.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    lab.leave();
    if (fd < 0)
        return nullptr;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so the kernel chooses one. An address that is not IPv4 converts to 0,
    // which binds to any address.
    local.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
    auto server = std::make_unique<QTcpServer>();
    // On success the descriptor belongs to the QTcpServer. On failure it is closed here and
    // nullptr is returned.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 || listen(fd, 16) != 0
        || !server->setSocketDescriptor(fd)) {
        ::close(fd);
        return nullptr;
    }
    return server;
}
