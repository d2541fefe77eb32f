// SPDX-License-Identifier: GPL-3.0-or-later
// SimDaemon: one simulated wpa_supplicant: its interfaces, their sockets and its global socket.
#pragma once

#include "tests/radiosim/siminterface.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class Air;
class ControlServer;

// A daemon lives in one network namespace and keeps its interfaces' sockets in one control
// directory; it may have a global socket as well. Its radios are simulated adapters in that
// namespace; INTERFACE_ADD with "create" makes a virtual access point interface on the first
// radio that can run one, INTERFACE_ADD of an existing interface manages it without radio
// (the driver "wired" marks it wired). Removing a radio removes the virtual interfaces made
// on it and their adapters, as unplugging a card does.
//
// Wi-Fi Direct (simdaemonp2p.cpp): a P2P-capable radio R comes with its P2P device
// "p2p-dev-R", which takes P2P_GROUP_ADD [persistent[=<id>]] [freq=<MHz>] (a persistent
// block of the device: mode 3, disabled 2, with SSID and passphrase; without one, a
// "DIRECT-xy" SSID and a passphrase of its own) and P2P_GROUP_REMOVE <ifname>. A group makes
// the group interface "p2p-R-<n>" (an adapter running the group's WPA2-PSK access point,
// with its own socket) and reports P2P-GROUP-STARTED on the P2P device; its end reports
// P2P-GROUP-REMOVED with the reason (REQUESTED on request, UNAVAILABLE when the radio is
// switched off or removed). One group per P2P device; a switched-off radio starts none.
class SimDaemon : public QObject
{
    Q_OBJECT
public:
    struct Config {
        QString name;
        QString netns;
        QString controlDirectory;
        QString globalSocket; // empty: none
    };

    SimDaemon(const Config &config, Air *air, QObject *parent = nullptr);
    ~SimDaemon() override;

    const Config &config() const { return m_config; }
    bool start();
    // Removes every interface the daemon manages, its sockets and the directory it made.
    void stop();

    // A simulated adapter `ifname` managed by this daemon; false when it could not be made.
    bool addRadio(const QByteArray &ifname, const QByteArray &mac, bool accessPoint, bool adHoc, bool p2p = false);
    bool removeRadio(const QByteArray &ifname);
    // Switches a radio off (its groups end, it leaves what it joined) or on again.
    bool setRadioEnabled(const QByteArray &ifname, bool enabled);
    SimInterface *find(const QByteArray &ifname) const;

    QByteArray handleGlobal(const QByteArray &command);

private:
    QByteArray globalStatus() const;
    QByteArray interfaceAdd(const QByteArray &arguments);
    QByteArray interfaceRemove(const QByteArray &name);
    SimInterface *manage(const SimInterface::Config &config, const QString &controlDirectory);
    void forget(const QByteArray &name, bool deleteAdapter);
    void globalEvent(const QByteArray &interfaceName, const QByteArray &message);
    QByteArray newMac(const QByteArray &parentMac, quint8 salt = 0x80) const;
    // Wi-Fi Direct.
    bool addP2pDevice(const SimInterface &radio);
    QByteArray p2pCommand(SimInterface *device, const QByteArray &verb, const QByteArray &arguments);
    QByteArray groupAdd(SimInterface *device, const QByteArray &arguments);
    QByteArray groupRemove(SimInterface *device, const QByteArray &name);
    SimInterface *groupOf(const SimInterface *device) const;
    SimInterface *deviceOf(const QByteArray &radio) const;
    // Ends a group: its access point, its adapter, then the event on its P2P device.
    void endGroup(SimInterface *group, const QByteArray &reason);

    Config m_config;
    Air *m_air;
    bool m_madeDirectory = false;
    std::unique_ptr<ControlServer> m_global;
    std::vector<std::unique_ptr<SimInterface>> m_interfaces; // newest first
    QMap<QByteArray, int> m_groupCounts; // P2P device -> groups made so far
};
