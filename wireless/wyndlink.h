// SPDX-License-Identifier: GPL-3.0-or-later
// Wyndlink: the program's side of the Wi-Fi Direct access point run by the companion library.
#pragma once

#include "spot/networkinterface.h"
#include "wireless/directdevices.h"
#include "wireless/wlanlibrary.h"
#include "wyndlink/wyndlinkapi.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

// How it works: the companion library (wyndlink/, "libwyndlink.so") is loaded at run time
// by file name and its six functions are resolved by name (WlanResolver is the seam a test
// puts another file behind). init() registers both callbacks with this object as their
// context and calls WyndlinkInit; a missing file or function, or a failing WyndlinkInit,
// leaves the object unloaded, and it is then never available and start() refuses. The
// spot worker calls init() itself and setAvailable() after every look at the adapters,
// which tries init() again while the library is not bound (lazy binding).
//
// State rules: Stopped -> Starting (start()) -> Started (the library reports status 1) ->
// Stopping (stop()) -> Stopped (the library reports 2, 3 or 4). Status 0 changes nothing.
// The state is written by the library's thread too (an atomic value); stateChanged() is
// then emitted from that thread and reaches receivers of other threads queued.
//
// Devices: for every device the library reports joining, the device key and its address
// come from DirectDevices (an identifier without a MAC address at characters 11 to 27 is
// ignored) and a DHCP request for that address goes out on the Wi-Fi Direct adapter alone
// (DirectDhcpRequest). That happens on the library's thread, which reports devices one at a
// time, so the table needs no lock.
//
// The adapter: networkInterface() is the first running adapter whose description contains
// "Wi-Fi Direct" and names a Wi-Fi Direct group (platform/wifidirect.h): the group's own
// interface, never the radio it runs on.
class Wyndlink : public QObject
{
    Q_OBJECT
public:
    enum State { Starting = 0, Started = 1, Stopping = 2, Stopped = 3 };
    Q_ENUM(State)

    explicit Wyndlink(QObject *parent = nullptr);
    Wyndlink(std::unique_ptr<WlanResolver> resolver, QObject *parent = nullptr);
    ~Wyndlink() override;

    // Binds the companion library; false when it is bound already or cannot be.
    bool init();
    void close();
    bool isLoaded() const { return m_loaded; }

    void setNetworkName(const QString &name) { m_networkName = name; }
    void setNetworkKey(const QString &key) { m_networkKey = key; }

    // False when the library is not bound or refuses to start; the state is Starting then
    // until the next report or stop().
    bool start();
    void stop();

    State state() const { return m_state; }
    bool isAvailable() const { return m_available; }
    // Set by the spot worker when it sees a Wi-Fi Direct adapter; true only with a bound
    // library.
    void setAvailable(bool available);
    // The running Wi-Fi Direct group's interface, or an empty value.
    NetworkInterface networkInterface() const;

    // The state after the library reported `status`.
    static State nextState(State current, quint8 status);

signals:
    void stateChanged(Wyndlink::State state);
    void availableChanged(bool available);

private:
    struct Functions;

    static void statusChanged(uint8_t status, int32_t detail, void *context);
    static void connectionRequested(const WyndlinkChar *deviceId, void *context);
    void deviceConnected(const char16_t *identifier);
    void setState(State state);

    std::unique_ptr<WlanResolver> m_resolver;
    std::unique_ptr<Functions> m_functions;
    QString m_networkName;
    QString m_networkKey;
    bool m_loaded = false;
    std::atomic<State> m_state{Stopped};
    bool m_available = false;
    DirectDevices m_devices;
};
