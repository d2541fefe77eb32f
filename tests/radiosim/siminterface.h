// SPDX-License-Identifier: GPL-3.0-or-later
// SimInterface: one interface of a simulated daemon: its commands, networks, state and events.
#pragma once

#include "tests/radiosim/air.h"
#include "tests/radiosim/networkblock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ControlServer;

// How it works: commands arrive through the interface's own socket or, routed, through its
// daemon's global socket; both end in handle(). Configured networks are NetworkBlocks. The
// interface chooses what to join as the daemon does: among the enabled networks (highest
// priority first, then lowest id) the first it can use: an access point network (mode 2)
// on an interface that can be one, an ad hoc network (mode 1), or a station network
// (mode 0) whose SSID is in sight with the security it asks for. A station network that is
// not in sight is looked for again every second.
//
// State rules: DISCONNECTED (nothing chosen), SCANNING (a station network is enabled but
// not in sight), ASSOCIATING (for a short moment), COMPLETED (joined, or running as access
// point or ad hoc network). DISCONNECT holds the interface disconnected until RECONNECT or
// SELECT_NETWORK. A wrong key disables the network for a while (10 s, then 20 s, ...), with
// the events the daemon sends for it. Every event also goes to the daemon's global
// monitors with the interface's name in front.
class SimInterface : public QObject, public AirMember
{
    Q_OBJECT
public:
    struct Config {
        QByteArray name;
        QByteArray mac;
        QString port;        // the adapter's port in the air; empty for an interface without radio
        bool accessPoint = false; // runs access points (a virtual interface made for that)
        bool hostsAccessPoints = false; // virtual access point interfaces can be made on this radio
        bool adHoc = false;       // can open and join ad hoc networks
        bool wired = false;       // added with the wired driver
        QByteArray parent;        // the radio a virtual interface was made on
    };
    using EventSink = std::function<void(const QByteArray &interfaceName, const QByteArray &message)>;

    SimInterface(const Config &config, Air *air, EventSink globalEvents, QObject *parent = nullptr);
    ~SimInterface() override;

    const Config &config() const { return m_config; }
    QByteArray name() const { return m_config.name; }
    bool listen(const QString &controlDirectory);
    QString socketPath() const;

    // The reply to one command of the interface's command set.
    QByteArray handle(const QByteArray &command);

    // Leaves or closes what it takes part in, quietly (the interface is going away).
    void shutdown();
    // Runs a scan now without being asked, as the daemon does when it starts.
    void scanQuietly();

    void bssLost(int bssId) override;
    void peerJoined(const QByteArray &mac) override;
    void peerLeft(const QByteArray &mac) override;

private:
    enum class State { Disconnected, Scanning, Associating, Completed };

    QByteArray status() const;
    QByteArray listNetworks() const;
    QByteArray addNetwork();
    QByteArray setNetwork(const QByteArray &arguments);
    QByteArray getNetwork(const QByteArray &arguments) const;
    QByteArray removeNetwork(const QByteArray &argument);
    QByteArray selectNetwork(const QByteArray &argument);
    QByteArray enableNetwork(const QByteArray &argument, bool enable);
    QByteArray disconnectCommand();
    QByteArray reconnect();
    QByteArray scan();
    QByteArray scanResults() const;
    QByteArray driverFlags() const;

    NetworkBlock *network(const QByteArray &idText);
    void emitEvent(const QByteArray &text);
    void setState(State state);

    // Picks what to join (see above) unless held disconnected or already busy.
    void reconsider();
    void scheduleReconsider(int delayMs);
    void associate(int networkId, int bssId);
    // Ends an association under way (its network was removed, disabled or replaced).
    void cancelAssociation();
    void completeAssociation(int networkId, int bssId);
    void rejectKey(NetworkBlock &block, const Air::Bss &bss);
    void startAccessPoint(NetworkBlock &block);
    void joinAdHoc(NetworkBlock &block);
    // Leaves the current network; `locally`: on this side's request.
    void leave(bool locally);
    const Air::Bss *bssInSight(const NetworkBlock &block) const;
    bool isTemporarilyDisabled(int id) const;

    Config m_config;
    Air *m_air;
    EventSink m_globalEvents;
    std::unique_ptr<ControlServer> m_server;
    QMap<int, std::shared_ptr<NetworkBlock>> m_networks;
    QMap<int, qint64> m_disabledUntil;   // network id -> ms since epoch
    QMap<int, int> m_authFailures;
    State m_state = State::Disconnected;
    bool m_heldDisconnected = false;
    bool m_reconsiderPending = false;
    int m_currentId = -1;
    int m_bssId = 0;
    int m_associating = -1;      // the network an association under way is for
    int m_associationRound = 0;  // a finished or cancelled association's timer does nothing
    QList<QByteArray> m_stations;       // running as access point: who joined
    bool m_scanning = false;
    QList<Air::Bss> m_lastScan;
};
