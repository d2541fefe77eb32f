// SPDX-License-Identifier: GPL-3.0-or-later
// The UPnP lab: a hotspot between devices and a miniupnpd router, with the real UPnP peers.
#pragma once

#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/scratchdir.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

class QTcpServer;

// Topology (every host a lab namespace):
//
//   phone eth0 ─┐
//               ├ br0 [switch] ── lan0 [hotspot] pub0 ── eth0 [router] eth1 ── eth0 [internet]
//   laptop eth0 ┘
//
// The hotspot holds 198.51.100.2 on pub0 (default route via the router's 198.51.100.1) and
// runs tarnwick-headless with lan0 as its private side. The router forwards between
// 198.51.100.0/24 and 203.0.113.0/24 (203.0.113.1 on eth1) and runs miniupnpd for its LAN
// side eth0, with the external address 81.2.3.4 and the name "Lab Router". The internet host
// holds 203.0.113.10. In bridge mode the phone gets its lease from the router's dnsmasq.
class UPnPLab
{
public:
    static const QString kHotspotPublic;  // 198.51.100.2
    static const QString kRouterLan;      // 198.51.100.1
    static const QString kRouterWan;      // 203.0.113.1
    static const QString kInternet;       // 203.0.113.10
    static const QString kRouterExternal; // 81.2.3.4, what miniupnpd reports
    static const QString kGateway;        // 192.168.51.1

    UPnPLab();
    ~UPnPLab();

    // Builds the hosts and links; false when a step failed.
    bool build();
    // miniupnpd on the router (and, for bridge mode, dnsmasq as the LAN's DHCP server).
    bool startRouter(bool dhcp = false);
    // tarnwick-headless on the hotspot with these options besides the two interfaces; true
    // once it reports "state Started".
    bool startRunner(const HeadlessRunner::Options &options = {});
    // A lease for the client host by busybox udhcpc, with address and default route; the
    // address, or empty.
    QByteArray lease(const QString &client, const QByteArray &hostName);

    // A command in a host, waited for with this thread's event loop running (so servers of
    // the test keep answering meanwhile).
    Lab::Result run(const QString &host, const QStringList &command, int timeoutMs = 30000);
    // upnpc in a host; with `url`, against that description instead of searching.
    Lab::Result upnpc(const QString &host, const QStringList &arguments, const QString &url = QString());
    // The router's table as "<proto> <external>-><client>:<port> '<description>'" lines,
    // read with upnpc from the hotspot.
    QStringList routerMappings();

    // busybox httpd on `port` of `host`, whose /cgi-bin/echo answers "<REMOTE_ADDR> <body>".
    bool startEchoServer(const QString &host, int port);
    // POSTs `body` from `host` to http://address:port/cgi-bin/echo; what came back, or
    // empty after `timeoutSeconds` or a refused connection.
    QByteArray echo(const QString &host, const QString &address, int port, const QByteArray &body,
                    int timeoutSeconds = 5);

    Lab &lab() { return *m_lab; }
    ScratchDir &dir() { return *m_dir; }
    HeadlessRunner &runner() { return *m_runner; }
    ProcessLines &miniupnpd() { return *m_miniupnpd; }
    QString phone, laptop, hotspot, router, internet;
    int started = -1; // where "state Started" stands in the runner's output

private:
    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    std::unique_ptr<ProcessLines> m_miniupnpd;
    QString m_switch;
};

// A listening TCP socket made inside a lab host, for a server of the test itself (accepted
// connections stay in that host's network). Null when it could not be made.
std::unique_ptr<QTcpServer> listenIn(Lab &lab, const QString &host, const QString &address);
