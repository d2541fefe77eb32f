// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated phone or laptop radio, driven through its daemon's control socket as a user would.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <memory>
#include <optional>

class WpaClient;

// Configures networks on one interface of the radio simulator (or of wpa_supplicant) with
// ADD_NETWORK/SET_NETWORK/SELECT_NETWORK, and listens to its events on a second, attached
// client. Every event received is kept, in order.
class SimulatedStation
{
public:
    enum class Security { Open, Wep, Wpa2 };

    explicit SimulatedStation(const QString &controlSocket);
    ~SimulatedStation();

    // Opens both clients and attaches the listening one.
    bool open();
    // Adds and selects a network; its id, or no value when the daemon refused a step.
    std::optional<int> join(const QByteArray &ssid, Security security, const QByteArray &key, bool adHoc = false);
    // The same, only with the access point whose BSSID is `bssid`.
    std::optional<int> joinAccessPoint(const QByteArray &bssid, const QByteArray &ssid, Security security,
                                       const QByteArray &key);
    // REMOVE_NETWORK all.
    bool leaveAll();
    // The first event named `name` after the ones already looked at (seen events stay
    // available to events()); empty when none came in time.
    QByteArray waitForEvent(const QByteArray &name, int timeoutMs = 10000);
    // Every event text received so far.
    QByteArrayList events();
    // The daemon's STATUS value for `key` (wpa_state, ssid, ...).
    QByteArray status(const QByteArray &key);
    WpaClient &control();

private:
    void collect(int timeoutMs);
    std::optional<int> configure(const QByteArray &ssid, Security security, const QByteArray &key, bool adHoc,
                                 const QByteArray &bssid);

    QString m_socket;
    std::unique_ptr<WpaClient> m_control;
    std::unique_ptr<WpaClient> m_monitor;
    QByteArrayList m_events;
    int m_looked = 0; // events already handed out by waitForEvent()
};
