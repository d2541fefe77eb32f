// SPDX-License-Identifier: GPL-3.0-or-later
// WiFiHostedNetwork: the host's own access point run by the WLAN service.
#pragma once

#include "spot/networkinterface.h"
#include "wireless/wlanapi.h"
#include "wireless/wlanlibrary.h"

#include <QByteArray>
#include <QObject>
#include <memory>

// How it works: the WLAN library is loaded at run time (WlanLibrary) and every function is
// resolved by name; without the library, a function, or a running wpa_supplicant the
// object stays unloaded and unavailable, and start() refuses. init() enables the hosted
// network in the service the first time the program runs. start() writes the network name
// and key into the service's persisted settings only when they differ from what is stored,
// takes the saved "StandaloneDhcpAddress" value out of the machine-wide store while the
// network runs, and asks the service to start; stop() asks it to stop and puts the value
// back.
//
// State rules: Stopped -> Starting (start()) -> Started (the service reports the network
// active) -> Stopping (stop()) -> Stopped (the service reports it idle, or shows it not
// running right after the stop: a network that never came up sends no report). A report of
// "unavailable" (its radio went away) stops it from any state; so does "idle" once it was
// started. The service reports on a thread of its own; the report is handed to this
// object's thread, where the state changes and the signals go out.
class WiFiHostedNetwork : public QObject
{
    Q_OBJECT
public:
    // Started = 1 means up and Stopped = 3 means down, as for every access point.
    enum State { Starting = 0, Started = 1, Stopping = 2, Stopped = 3 };
    Q_ENUM(State)

    // The value the saved address takes when the store held none.
    static constexpr char kDefaultStandaloneDhcpAddress[] = "192.168.173.1";

    explicit WiFiHostedNetwork(QObject *parent = nullptr);
    WiFiHostedNetwork(std::unique_ptr<WlanResolver> resolver, QObject *parent = nullptr);
    ~WiFiHostedNetwork() override;

    // Loads the library and prepares the hosted network; false when that is not possible.
    bool init();
    void close();

    void setNetworkName(const QByteArray &name) { m_networkName = name; }
    void setNetworkKey(const QByteArray &key) { m_networkKey = key; }

    // False when the hosted network cannot start: not loaded, a name that is no SSID (empty
    // or over 32 bytes), no capable radio, settings that cannot be written, or a key the
    // service refuses (a WPA2 passphrase has 8 to 63 characters).
    bool start();
    void stop();

    State state() const { return m_state; }
    bool isAvailable() const { return m_available; }
    bool isLoaded() const { return m_loaded; }
    // The virtual adapter of the running access point, or an empty value.
    NetworkInterface networkInterface() const;

    // The state after the service reported `serviceState` (0 unavailable, 1 idle, 2 active).
    static State nextState(State current, quint32 serviceState);
    // Whether a name fits into an SSID: 1 to 32 bytes.
    static bool isValidNetworkName(const QByteArray &name);

signals:
    void stateChanged(WiFiHostedNetwork::State state);
    void availableChanged(bool available);

private:
    struct Functions;

    static void notification(const WlanNotification *notification, void *context);
    void serviceStateChanged(quint32 serviceState);
    bool openService();
    bool applyNetworkName();
    bool applyNetworkKey();
    void takeStandaloneDhcpAddress();
    // Whether the service reports the hosted network running.
    bool isActive() const;
    void setState(State state);

    std::unique_ptr<WlanResolver> m_resolver;
    std::unique_ptr<Functions> m_functions;
    QByteArray m_networkName;
    QByteArray m_networkKey;
    WlanHandle m_handle = nullptr;
    quint32 m_negotiatedVersion = 0;
    bool m_loaded = false;
    State m_state = Stopped;
    bool m_available = false;
    QString m_savedStandaloneDhcpAddress;
};
