// SPDX-License-Identifier: GPL-3.0-or-later
// The wireless sharing lab: a hotspot with a simulated radio, its wired gateway and phones.
#include "tests/lab/radiohotspot.h"

#include "tests/lab/dhcpclients.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"

// Builds the wireless sharing lab in three stages. build() makes the scratch folder and its DHCP
// client files. buildHosts() makes the hosts, wires the hotspot to the gateway and starts dnsmasq
// and the web server there. startSimulator() launches the radio simulator with one daemon per host
// and opens a station client for each phone. Each stage returns an empty string on success or a
// short name of what failed, and a later stage runs only after the earlier one returned empty.
const QString RadioHotspot::kGateway = QStringLiteral("198.51.100.1");

RadioHotspot::RadioHotspot() = default;

// The stations and the simulator go before the lab, the lab before its scratch folder.
RadioHotspot::~RadioHotspot()
{
    // The phones' clients go first, while their sockets in the scratch folder still exist.
    // dnsmasq's reader and the web server are released next, before the lab that started their
    // processes.
    m_phones.clear();
    m_simulator.reset();
    m_dnsmasq.reset();
    m_web.reset();
    m_lab.reset();
    m_dir.reset();
}

QString RadioHotspot::build(const Options &options)
{
    // A fresh scratch folder is made on each build. An invalid folder and any file that could not
    // be written are all reported as the same "scratch folder".
    m_dir = std::make_unique<ScratchDir>();
    if (!m_dir->isValid()
        || !m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true)
        || !DhcpClients::writeDhclientFiles(*m_dir, DhcpClients::Setup::AddressAndRoute, "laptop2"))
        return QStringLiteral("scratch folder");
    // The lab must exist before buildHosts() asks it for hosts. The simulator starts only when
    // every host step returned empty, because its daemons name the hotspot's and phones'
    // namespaces.
    m_lab = std::make_unique<Lab>();
    const QString hosts = buildHosts(options);
    return hosts.isEmpty() ? startSimulator(options) : hosts;
}

QString RadioHotspot::buildHosts(const Options &options)
{
    // The names addHost() returns are kept and used from here on. The loop below treats an empty
    // one as failure.
    m_hotspot = m_lab->addHost("hotspot");
    m_gateway = m_lab->addHost("gateway");
    // Phones are numbered from 1, so with the default of two they are phone1 and phone2, and
    // phoneHost(1) reads m_phoneHosts[0].
    for (int n = 1; n <= options.phones; ++n)
        m_phoneHosts << m_lab->addHost(QStringLiteral("phone%1").arg(n));
    for (const QString &host : QStringList{m_hotspot, m_gateway} + m_phoneHosts)
        if (host.isEmpty())
            return QStringLiteral("a host");
    m_lab->addLink(m_hotspot, "pub0", m_gateway, "eth0");
    m_lab->addAddress(m_hotspot, "pub0", "198.51.100.2/24");
    m_lab->addAddress(m_gateway, "eth0", kGateway + "/24");
    m_lab->addRoute(m_hotspot, {"default", "via", kGateway});
    m_lab->writeEtcFile(m_hotspot, "resolv.conf", ("nameserver " + kGateway + "\n").toLatin1());
    for (const QString &host : m_phoneHosts)
        m_lab->writeEtcFile(host, "resolv.conf", "nameserver 192.168.51.1\n");
    // dnsmasq runs in the foreground with no config file, upstream servers or hosts file, bound
    // only to the gateway address. It answers example.test and its subdomains with that same
    // address and logs to standard error, where ProcessLines watches it.
    m_dnsmasq = std::make_unique<ProcessLines>(
        m_lab->start(m_gateway, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                 "--bind-interfaces", "--listen-address=" + kGateway,
                                 "--address=/example.test/" + kGateway, "--log-facility=-", "--pid-file="}));
    // Waits up to 10 s for the "started" line. On timeout, the error carries everything
    // ProcessLines has seen from dnsmasq so far.
    if (m_dnsmasq->next("started", 10000).isEmpty())
        return "dnsmasq: " + QString::fromLocal8Bit(m_dnsmasq->seen());
    // WebServer keeps references to the lab and the scratch folder, so it must not outlive either.
    m_web = std::make_unique<WebServer>(*m_lab, *m_dir);
    return m_web->start(m_gateway, kGateway, options.blobSize) ? QString() : QStringLiteral("web server");
}

QString RadioHotspot::startSimulator(const Options &options)
{
    // The hotspot's daemon gets the scratch folder's ctrl path and global socket path, and its
    // single radio wlan0 gets the capabilities from Options ("ap" by default).
    QStringList arguments{"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl")
                                          + ",global=" + m_dir->path("global"),
                          "--radio", "daemon=hotspot,ifname=wlan0,caps=" + options.hotspotCaps};
    // Each phone adds a daemon named phone<n> in its own namespace, with control folder phone<n>
    // and one wlan0 radio. For the second phone that is: --daemon
    // name=phone2,netns=<host>,ctrl=<dir>/phone2 --radio daemon=phone2,ifname=wlan0.
    for (int n = 1; n <= options.phones; ++n)
        arguments << "--daemon"
                  << QStringLiteral("name=phone%1,netns=%2,ctrl=%3")
                         .arg(n)
                         .arg(phoneHost(n), m_dir->path(QStringLiteral("phone%1").arg(n)))
                  << "--radio" << QStringLiteral("daemon=phone%1,ifname=wlan0").arg(n);
    m_simulator = std::make_unique<RadioSimulator>(options.radioSimulator);
    // If the start fails, whatever the simulator wrote to standard error becomes part of the
    // message.
    if (!m_simulator->start(arguments))
        return "radio simulator: " + QString::fromLocal8Bit(m_simulator->errors());
    for (int n = 1; n <= options.phones; ++n) {
        // Each station opens phone<n>/wlan0 inside that phone's control folder. The first one that
        // fails ends the build, and the stations opened before it stay in m_phones.
        m_phones.push_back(std::make_unique<SimulatedStation>(m_dir->path(QStringLiteral("phone%1/wlan0").arg(n))));
        if (!m_phones.back()->open())
            return QStringLiteral("phone %1's station").arg(n);
    }
    return QString();
}
