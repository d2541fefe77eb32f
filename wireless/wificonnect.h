// SPDX-License-Identifier: GPL-3.0-or-later
// WiFiConnect: joins or creates a wireless network on one of the host's wireless adapters.
#pragma once

#include "spot/networkinterface.h"
#include "wireless/wirelessnetwork.h"
#include "wireless/wlanapi.h"
#include "wireless/wlanlibrary.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

// How it works: through the WLAN library (loaded at run time, every function resolved by
// name; without it the object is not ready and every operation fails) it keeps the list of
// wireless adapters, the adapters that can open ad hoc networks, and per adapter the
// networks it sees (the first entry of an SSID wins). connect() joins the network named by
// setNetworkName() on setInterface()'s adapter, or opens an ad hoc network there: a
// network the user already has a profile for is joined with that profile (and, when the
// adapter is connected to it already, not touched at all); otherwise the program hands the
// service a profile document of its own, for this connection only.
//
// State rules: Disconnected -> Connecting (connect()) -> Connected (joined, or already
// connected), NetworkNotFound (not in sight: a scan runs; the caller connects again once
// networksChanged() comes for the adapter), or Disconnected after a failed connection,
// which error(ConnectionError, reason) reports first. disconnect() goes through
// Disconnecting to Disconnected; a connection the user had made is left alone. A lost
// connection goes from Connected to Disconnected.
//
// The service reports on a thread of its own; the reports are handed to this object's
// thread. The tables are read by other threads (the facade) through copies under a lock.
class WiFiConnect : public QObject
{
    Q_OBJECT
public:
    // Connected = 1 means joined; Disconnected = 3 means failed or lost; NetworkNotFound = 4
    // means the network was not visible and a scan is under way.
    enum State { Connecting = 0, Connected = 1, Disconnecting = 2, Disconnected = 3, NetworkNotFound = 4 };
    Q_ENUM(State)
    enum Error { ConnectionError = 0 };
    Q_ENUM(Error)

    explicit WiFiConnect(QObject *parent = nullptr);
    WiFiConnect(std::unique_ptr<WlanResolver> resolver, QObject *parent = nullptr);
    ~WiFiConnect() override;

    bool init();
    void close();
    bool isReady() const { return m_ready; }

    void setNetworkName(const QString &name) { m_networkName = name; }
    void setNetworkKey(const QString &key) { m_networkKey = key; }
    void setAdhoc(int adhoc) { m_adhoc = adhoc; }
    void setSecurity(int security) { m_security = security; }
    void setInterface(const NetworkInterface &interface);

    // These two hide QObject's static connect()/disconnect() inside this class; use the
    // qualified QObject:: forms there.
    bool connect();
    void disconnect();

    State state() const { return m_state; }
    NetworkInterface interface() const { return m_interface; }
    // The wireless adapters the WLAN service knows.
    QList<NetworkInterface> interfaces() const;
    // The networks the adapter of that name saw last; empty when it has no table.
    WirelessNetworkTable networks(const QString &interfaceName) const;
    bool isAdhoc(const NetworkInterface &interface) const;
    // The last profile document built.
    QString profileDocument() const { return m_profileDocument; }

    // The table built from one network list: the entries the service marks connectable, in
    // list order, the first entry of an SSID winning.
    static WirelessNetworkTable networkTable(const WlanAvailableNetworkList &list);

public slots:
    bool scan(const NetworkInterface &interface);

signals:
    void stateChanged(WiFiConnect::State state);
    void interfacesChanged();
    void networksChanged(NetworkInterface interface);
    void error(WiFiConnect::Error error, uint code);

private:
    struct Functions;

    static void notification(const WlanNotification *notification, void *context);
    void handleNotification(quint32 code, const QByteArray &interfaceName, quint32 reason);
    void refreshInterfaces();
    void refreshNetworks(const NetworkInterface &interface);
    bool ensureAutoConfiguration();
    bool chooseNetwork();
    void chooseAdHocNetwork();
    void buildProfile();
    bool startConnection();
    void setState(State state);
    static WlanInterfaceId idOf(const QString &name);

    std::unique_ptr<WlanResolver> m_resolver;
    std::unique_ptr<Functions> m_functions;
    QString m_networkName;
    QString m_networkKey;
    int m_adhoc = 0;
    int m_security = 0;
    NetworkInterface m_interface;
    WlanInterfaceId m_interfaceId{};
    WlanHandle m_handle = nullptr;
    quint32 m_negotiatedVersion = 0;
    bool m_ready = false;
    WirelessNetwork m_chosen;
    QString m_heldProfileName;
    QString m_profileDocument;
    State m_state = Disconnected;

    mutable std::mutex m_tablesLock;
    QList<NetworkInterface> m_interfaces;
    QStringList m_adhocInterfaces;
    QHash<QString, WirelessNetworkTable> m_networks;
};
