// SPDX-License-Identifier: GPL-3.0-or-later
// The demonstration's world: an Internet with a UPnP router, a radio in the PC and two phones.
#pragma once

#include "tests/integration/upnp/upnplab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// Every host is a network namespace of the run (names "twk-<pid>-..."), nothing touches the
// machine's own interfaces:
//
//   phone1 wlan0 ~┐                                         (miniupnpd)     (DNS, web)
//                 ├~ wlan0ap [pc] pub0 ── eth0 [router] eth1 ── eth0 [internet]
//   phone2 wlan0 ~┘   radio wlan0        198.51.100.1   203.0.113.1      203.0.113.10/.53
//
// "~" is the radio simulator's air. The PC (the lab's "hotspot" host) is where the program
// runs; its public side pub0 holds 198.51.100.2. The router translates for its LAN and runs
// miniupnpd; the Internet host answers DNS for www.exemple.test and serves pages and a
// large download. The lab's wired clients (phone, laptop on lan0) stay idle.
class DemoWorld
{
public:
    static const QString kWebServer;  // 203.0.113.10
    static const QString kDnsServer;  // 203.0.113.53
    static const QByteArray kWebName; // www.exemple.test

    explicit DemoWorld(const QString &radioSimulator);
    ~DemoWorld();

    // The Internet side: hosts, links, the router with UPnP, DNS and the web server.
    bool buildInternet();
    // The radio simulator: an access point capable radio in the PC and one radio per phone.
    // The machine-wide store of the run (QSettings' system scope, set by the caller) gets
    // the simulator's socket paths.
    bool startRadios();

    // A phone joins the named network with the key; false when it got no link.
    bool join(int phone, const QByteArray &name, const QByteArray &key);
    // Its lease by busybox udhcpc, sending `hostName`; the address, or empty.
    QByteArray lease(int phone, const QByteArray &hostName);
    // The address the phone's resolver gives for `name`, or empty.
    QByteArray resolve(int phone, const QByteArray &name);
    // Downloads the web server's page by name; the number of bytes, or -1.
    qint64 downloadPage(int phone);
    // Starts a rate-limited download of the large file in the background (for the graph).
    void startSteadyDownload(int phone, const QString &rate);
    // Serves the echo page on `port` of the phone; true once it answers.
    bool serve(int phone, int port);
    // Opens `port` for the phone through the hotspot's UPnP gateway with upnpc.
    bool openPort(int phone, const QByteArray &address, int port, const QString &description);
    // What the Internet host gets back from the phone's echo page through the router's
    // public address: "<address the phone saw> <body>", or empty.
    QByteArray reachFromInternet(int port, const QByteArray &body);

    UPnPLab &lab() { return m_lab; }
    QString pc() const { return m_lab.hotspot; }
    QString scratch(const QString &name) { return m_lab.dir().path(name); }

private:
    QString phoneHost(int phone) const { return m_phones.at(phone - 1); }

    QString m_radioSimulatorProgram;
    UPnPLab m_lab;
    std::vector<QString> m_phones;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<ProcessLines> m_dns;
    std::unique_ptr<RadioSimulator> m_radios;
    std::vector<std::unique_ptr<SimulatedStation>> m_stations;
};
