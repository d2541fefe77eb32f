// SPDX-License-Identifier: GPL-3.0-or-later
// The demonstration's world: an Internet with a UPnP router, a radio in the PC and two phones.
#include "tools/demo/demoworld.h"

#include "tests/lab/dhcpclients.h"
#include "tests/lab/processlines.h"
#include "platform/systemstore.h"

#include <QSettings>

const QString DemoWorld::kWebServer = QStringLiteral("203.0.113.10");
const QString DemoWorld::kDnsServer = QStringLiteral("203.0.113.53");
const QByteArray DemoWorld::kWebName = "www.exemple.test";

namespace {

// Phone numbers run from 1 to kPhones; phoneHost and the station list index them as phone - 1.
constexpr int kPhones = 2;
// 256 MiB is 268,435,456 bytes. At curl's 1200k limit (1,228,800 bytes a second) that would take
// about 218 s, and at 400k about 655 s, so the steady downloads outlast the demo's pauses.
constexpr int kDownloadSize = 256 * 1024 * 1024;

// Makers the vendor list names, so that the users page shows who made each phone.
QString phoneMac(int phone)
{
    // Any number other than 1 gets the second address.
    return phone == 1 ? QStringLiteral("00:03:93:51:00:21") : QStringLiteral("00:00:f0:51:00:22");
}

} // namespace

DemoWorld::DemoWorld(const QString &radioSimulator)
    : m_radioSimulatorProgram(radioSimulator)
{
}

DemoWorld::~DemoWorld()
{
    // Stations are closed before the simulator stops, and both go before the DNS server, the web
    // server and the lab that holds the namespaces.
    m_stations.clear();
    m_radios.reset();
}

bool DemoWorld::buildInternet()
{
    // The lab's namespaces and the UPnP router must exist before phones and servers are added to
    // them.
    if (!m_lab.build() || !m_lab.startRouter())
        return false;
    Lab &lab = m_lab.lab();
    for (int phone = 1; phone <= kPhones; ++phone) {
        const QString host = lab.addHost(QStringLiteral("phone%1").arg(phone));
        if (host.isEmpty())
            return false;
        // Each phone resolves through the lab's gateway address, which reaches the hotspot's DNS.
        lab.writeEtcFile(host, "resolv.conf", "nameserver " + UPnPLab::kGateway.toLatin1() + "\n");
        // Small receive buffers: a rate-limited download then flows evenly from the start.
        if (lab.run(host, {"sysctl", "-qw", "net.ipv4.tcp_rmem=4096 16384 32768"}).exitCode != 0)
            return false;
        m_phones.push_back(host);
    }
    m_web = std::make_unique<WebServer>(lab, m_lab.dir());
    if (!m_web->start(m_lab.internet, kWebServer, kDownloadSize))
        return false;
    lab.addAddress(m_lab.internet, "eth0", kDnsServer + "/24");
    // dnsmasq reads no configuration, upstream servers or hosts file. It answers only kWebName,
    // with kWebServer, on the extra address added just above.
    m_dns = std::make_unique<ProcessLines>(lab.start(
        m_lab.internet, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                         "--bind-interfaces", "--listen-address=" + kDnsServer,
                         "--address=/" + QString::fromLatin1(kWebName) + "/" + kWebServer, "--log-facility=-",
                         "--pid-file="}));
    // The server counts as up once a line containing "started" appears within 10 s; an empty line
    // means it did not.
    return !m_dns->next("started", 10000).isEmpty();
}

bool DemoWorld::startRadios()
{
    const ScratchDir &dir = m_lab.dir();
    // One simulator daemon per namespace: the PC's with an access point capable radio and a global
    // socket, and one per phone with its fixed MAC.
    QStringList arguments{"--daemon", "name=pc,netns=" + pc() + ",ctrl=" + dir.path("sim/ctrl") + ",global="
                                          + dir.path("sim/global"),
                          "--radio", "daemon=pc,ifname=wlan0,caps=ap"};
    for (int phone = 1; phone <= kPhones; ++phone)
        arguments << "--daemon"
                  << QStringLiteral("name=phone%1,netns=%2,ctrl=%3")
                         .arg(phone)
                         .arg(phoneHost(phone), dir.path(QStringLiteral("sim/phone%1").arg(phone)))
                  << "--radio" << QStringLiteral("daemon=phone%1,ifname=wlan0,mac=%2").arg(phone).arg(phoneMac(phone));
    m_radios = std::make_unique<RadioSimulator>(m_radioSimulatorProgram);
    if (!m_radios->start(arguments))
        return false;
    for (int phone = 1; phone <= kPhones; ++phone) {
        // Each station is opened on its phone's control path under the scratch folder; a failed
        // open stops the step with the stations made so far kept.
        m_stations.push_back(
            std::make_unique<SimulatedStation>(dir.path(QStringLiteral("sim/phone%1/wlan0").arg(phone))));
        if (!m_stations.back()->open())
            return false;
    }
    // The paths are synced and the status checked so they are on disk before the program reads
    // them.
    const std::unique_ptr<QSettings> store = SystemStore::open();
    store->setValue(SystemStore::kControlDirectory, dir.path("sim/ctrl"));
    store->setValue(SystemStore::kGlobalSocket, dir.path("sim/global"));
    store->sync();
    return store->status() == QSettings::NoError;
}

bool DemoWorld::join(int phone, const QByteArray &name, const QByteArray &key)
{
    // at() throws if startRadios did not create this phone's station.
    SimulatedStation &station = *m_stations.at(phone - 1);
    return station.join(name, SimulatedStation::Security::Wpa2, key)
        && !station.waitForEvent("CTRL-EVENT-CONNECTED", 20000).isEmpty();
}

QByteArray DemoWorld::lease(int phone, const QByteArray &hostName)
{
    // udhcpc runs in the foreground, quits after a lease, and gives up after 5 tries 2 s apart, so
    // about 10 s at most. The scratch script is expected to print an "event=bound" line whose ip
    // field is returned.
    const Lab::Result r = m_lab.run(phoneHost(phone),
                                    {"busybox", "udhcpc", "-i", "wlan0", "-n", "-q", "-f", "-t", "5", "-T", "2", "-x",
                                     "hostname:" + QString::fromLatin1(hostName), "-s", scratch("udhcpc.sh")});
    for (const QByteArray &line : r.out.split('\n'))
        if (line.startsWith("event=bound"))
            return DhcpClients::fields(line).value("ip");
    return QByteArray();
}

QByteArray DemoWorld::resolve(int phone, const QByteArray &name)
{
    // dig +short prints only the answers; with more than one address the trimmed text holds
    // several lines and the caller's comparison fails.
    const Lab::Result r = m_lab.run(phoneHost(phone), {"dig", "+short", "+time=3", "+tries=2", QString::fromLatin1(name)});
    return r.exitCode == 0 ? r.out.trimmed() : QByteArray();
}

qint64 DemoWorld::downloadPage(int phone)
{
    // curl discards the body and prints only the byte count. A curl failure or non-numeric output
    // gives -1, while an empty page gives 0, which callers also treat as failure.
    const Lab::Result r = m_lab.run(phoneHost(phone), {"curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w",
                                                       "%{size_download}",
                                                       "http://" + QString::fromLatin1(kWebName) + "/cgi-bin/peer"});
    bool ok = false;
    const qint64 size = r.out.trimmed().toLongLong(&ok);
    return r.exitCode == 0 && ok ? size : -1;
}

void DemoWorld::startSteadyDownload(int phone, const QString &rate)
{
    // Started in the background; neither its start nor its end is checked.
    m_lab.lab().start(phoneHost(phone), {"curl", "-s", "-o", "/dev/null", "--limit-rate", rate,
                                         "http://" + QString::fromLatin1(kWebName) + "/blob"});
}

bool DemoWorld::serve(int phone, int port)
{
    return m_lab.startEchoServer(phoneHost(phone), port);
}

bool DemoWorld::openPort(int phone, const QByteArray &address, int port, const QString &description)
{
    const QString number = QString::number(port);
    // upnpc maps the same port number on both sides for TCP, with the description shown in the
    // window's ports list.
    return m_lab.upnpc(phoneHost(phone), {"-e", description, "-a", QString::fromLatin1(address), number, number, "TCP"})
               .exitCode
        == 0;
}

QByteArray DemoWorld::reachFromInternet(int port, const QByteArray &body)
{
    // The echo page is reached from the Internet host through the upstream router's public
    // address; the caller retries, since that mapping follows a moment later.
    return m_lab.echo(m_lab.internet, UPnPLab::kRouterWan, port, body).trimmed();
}
