// SPDX-License-Identifier: GPL-3.0-or-later
// WlanSession: what one handle of the WLAN library holds, and the calls made on it.
#pragma once

#include "wireless/wlanapi.h"
#include "wireless/wlanservice/clientconnections.h"
#include "wireless/wlanservice/eventpump.h"
#include "wireless/wlanservice/hostedservice.h"
#include "wireless/wlanservice/notificationqueue.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <memory>
#include <mutex>

// A session exists from WlanOpenHandle to WlanCloseHandle. It owns the service's thread
// (EventPump), which turns the daemons' events and the coming and going of their sockets
// into notifications: scan complete, connection complete and disconnected for the client
// side, interface arrival and removal, and the hosted network's state changes.
struct WlanSession {
    static constexpr quint32 kMagic = 0x574c414e;
    quint32 magic = kMagic;

    // No value (and the reason) when the control directory does not exist: no daemon runs.
    static std::unique_ptr<WlanSession> open(WlanResult *result);
    explicit WlanSession(const QString &controlDirectory);
    ~WlanSession();

    WlanResult registerNotification(quint32 sources, WlanNotificationCallback callback, void *context);
    WlanResult enumInterfaces(WlanInterfaceList **list);
    WlanResult queryInterface(const QByteArray &name, quint32 opcode, quint32 *dataSize, void **data);
    WlanResult setInterface(const QByteArray &name, quint32 opcode, quint32 dataSize, const void *data);
    WlanResult setProfile(const QByteArray &name, const char *document);
    WlanResult deleteProfile(const QByteArray &name, const char *profileName);
    WlanResult connect(const QByteArray &name, const WlanConnectionParameters &parameters);
    WlanResult disconnect(const QByteArray &name);
    WlanResult availableNetworks(const QByteArray &name, WlanAvailableNetworkList **list);
    WlanResult scan(const QByteArray &name);

    HostedService &hosted() { return m_hosted; }
    // After a call that may have queued a notification: deliver it now.
    void wake() { m_pump->wake(); }

private:
    QString socketPath(const QByteArray &name) const;
    // The station interfaces among the sockets (not those of wired interfaces).
    QByteArrayList stations(const QByteArrayList &names);
    void onMessage(const QByteArray &name, const QByteArray &message);
    void onInterfaces(const QByteArrayList &names);
    void removeLeftoverNetworks();

    QString m_directory;
    NotificationQueue m_queue;
    ClientConnections m_connections;
    HostedService m_hosted;
    std::mutex m_factsLock;
    QMap<QByteArray, bool> m_wired;   // interface -> added with a wired driver
    QByteArrayList m_known;           // the station interfaces last seen
    std::unique_ptr<EventPump> m_pump;
};
