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
//
// Wi-Fi Direct: a P2P device ("p2p-dev-R", no adapter) takes the P2P commands, which its
// daemon answers (setP2pCommands); every other interface answers them FAIL, as the daemon
// does without a P2P-capable driver. A group interface runs its group's access point
// (runGroup) and tells its P2P device of every station that comes and goes, as the daemon
// tells a group's parent. A radio switched off shows wpa_state INTERFACE_DISABLED, leaves
// what it had joined and joins nothing until it is switched on.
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
        QByteArray parent;        // the radio a virtual interface (or P2P device) was made on
        bool p2pCapable = false;  // a radio that runs Wi-Fi Direct through a P2P device
        bool p2pDevice = false;   // that P2P device
        bool groupOwner = false;  // a P2P group interface, its group's owner
    };
    using P2pCommands = std::function<QByteArray(const QByteArray &verb, const QByteArray &arguments)>;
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

    void setP2pCommands(P2pCommands commands) { m_p2pCommands = std::move(commands); }
    // A group interface's stations are told to this P2P device too.
    void setStationMirror(SimInterface *device) { m_stationMirror = device; }
    // Sends an event to this interface's monitors (and the daemon's global ones).
    void announce(const QByteArray &text) { emitEvent(text); }
    // The configured network `id`, or null.
    const NetworkBlock *networkBlock(int id) const { return m_networks.value(id).get(); }
    // Opens the group's access point (WPA2-PSK with the block's SSID and passphrase).
    bool runGroup(const NetworkBlock &block, int frequency);
    void setRadioOff(bool off);
    bool radioOff() const { return m_radioOff; }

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
    void stationEvent(const QByteArray &text);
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
    P2pCommands m_p2pCommands;
    SimInterface *m_stationMirror = nullptr;
    bool m_radioOff = false;
};
