// SPDX-License-Identifier: GPL-3.0-or-later
// SimDaemon: one simulated wpa_supplicant: its interfaces, their sockets and its global socket.
#pragma once

#include "tests/radiosim/siminterface.h"

#include <QByteArray>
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
    bool addRadio(const QByteArray &ifname, const QByteArray &mac, bool accessPoint, bool adHoc);
    bool removeRadio(const QByteArray &ifname);
    SimInterface *find(const QByteArray &ifname) const;

    QByteArray handleGlobal(const QByteArray &command);

private:
    QByteArray globalStatus() const;
    QByteArray interfaceAdd(const QByteArray &arguments);
    QByteArray interfaceRemove(const QByteArray &name);
    SimInterface *manage(const SimInterface::Config &config, const QString &controlDirectory);
    void forget(const QByteArray &name, bool deleteAdapter);
    void globalEvent(const QByteArray &interfaceName, const QByteArray &message);
    QByteArray newMac(const QByteArray &parentMac) const;

    Config m_config;
    Air *m_air;
    bool m_madeDirectory = false;
    std::unique_ptr<ControlServer> m_global;
    std::vector<std::unique_ptr<SimInterface>> m_interfaces; // newest first
};
