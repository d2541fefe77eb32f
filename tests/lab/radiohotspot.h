// SPDX-License-Identifier: GPL-3.0-or-later
// The wireless sharing lab: a hotspot with a simulated radio, its wired gateway and phones.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class Lab;
class ProcessLines;
class RadioSimulator;
class ScratchDir;
class SimulatedStation;
class WebServer;

// Topology (every host a lab namespace; "~" is the simulated air):
//
//   phone1 wlan0 ~┐
//   phoneN wlan0 ~┴~ [hotspot] pub0 ── eth0 [gateway]
//                    (radio wlan0)
//
// The hotspot's pub0 holds 198.51.100.2 with its default route and resolver on the gateway
// (198.51.100.1), which runs dnsmasq (example.test is 198.51.100.1) and busybox httpd with a
// download of the size asked for. The phones' resolver is the hotspot's gateway address
// 192.168.51.1. The scratch folder holds udhcpc.sh and the dhclient files (host name
// "laptop2"); the simulator's sockets are ctrl/ and global, the phones' phone<n>/.
class RadioHotspot
{
public:
    static const QString kGateway; // 198.51.100.1

    struct Options {
        int phones = 2;
        QString hotspotCaps = QStringLiteral("ap"); // the hotspot radio's capabilities
        int blobSize = 0;                           // the gateway's download
        QString radioSimulator;                     // the simulator's executable
    };

    RadioHotspot();
    ~RadioHotspot();
    RadioHotspot(const RadioHotspot &) = delete;
    RadioHotspot &operator=(const RadioHotspot &) = delete;

    // Builds it all; empty when every step worked, else what failed.
    QString build(const Options &options);

    Lab &lab() { return *m_lab; }
    ScratchDir &dir() { return *m_dir; }
    WebServer &web() { return *m_web; }
    RadioSimulator &simulator() { return *m_simulator; }
    SimulatedStation &phone(int n) { return *m_phones.at(size_t(n - 1)); }
    QString phoneHost(int n) const { return m_phoneHosts.at(n - 1); }
    QString hotspot() const { return m_hotspot; }
    QString gateway() const { return m_gateway; }

private:
    QString buildHosts(const Options &options);
    QString startSimulator(const Options &options);

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<ProcessLines> m_dnsmasq;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::vector<std::unique_ptr<SimulatedStation>> m_phones;
    QString m_hotspot, m_gateway;
    QStringList m_phoneHosts;
};
