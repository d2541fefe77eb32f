// SPDX-License-Identifier: GPL-3.0-or-later
// ClientConnections: joining networks on the program's behalf, and the notifications of it.
#pragma once

#include "wireless/wlanapi.h"
#include "wireless/wlanservice/notificationqueue.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <mutex>

struct CtrlEvent;

// How a connection is made: a stored profile is a network the user configured in the
// daemon; it is joined with SELECT_NETWORK and never removed or changed. A profile document
// becomes a network of the program's own (marked with id_str "tarnwick-temporary"), which
// is removed again when the connection ends or fails. SELECT_NETWORK disables the other
// networks for as long as the connection is wanted; the ones that were enabled before are
// enabled again afterwards, so the user's networks look as they did.
//
// State rules, per interface: after connect() the connection is pending until the daemon
// reports it: CTRL-EVENT-CONNECTED completes it (reason 0); CTRL-EVENT-DISCONNECTED (its
// reason), CTRL-EVENT-SSID-TEMP-DISABLED (a wrong key) or CTRL-EVENT-NETWORK-NOT-FOUND end
// it with a failure, which takes the program's network away again. The teardown of the
// connection that SELECT_NETWORK replaced is no failure. Once connected, a disconnection is
// reported as such. disconnect() ends the connection; when the daemon has nothing to
// report (it was not connected), the disconnection is reported by the service itself.
class ClientConnections
{
public:
    ClientConnections(const QString &controlDirectory, NotificationQueue *queue);

    WlanResult connect(const QByteArray &interfaceName, const WlanConnectionParameters &parameters);
    WlanResult disconnect(const QByteArray &interfaceName);
    // Networks of this interface that are the program's own, not the user's profiles.
    QSet<int> temporaryNetworks(const QByteArray &interfaceName);

    // The service's thread.
    void handleEvent(const QByteArray &interfaceName, const CtrlEvent &event);
    void interfaceGone(const QByteArray &interfaceName);
    // Completes a pending connection that STATUS shows complete (its event may have come
    // before anyone listened on a new interface).
    void checkPending();

    static constexpr char kTemporaryMark[] = "tarnwick-temporary";

private:
    struct Connection {
        bool pending = false;
        bool connected = false;
        bool expectTeardown = false; // an earlier connection is being replaced
        int networkId = -1;
        bool temporary = false;
        QList<int> reenable;         // the user's networks that SELECT_NETWORK disabled
        int lastReason = 0;
        WlanConnectionNotification record{};
    };

    QString socketPath(const QByteArray &interfaceName) const;
    void notify(const QByteArray &interfaceName, quint32 code, const Connection &connection, quint32 reason);
    // Takes the program's network away and enables the user's networks again.
    void restore(const QByteArray &interfaceName, Connection &connection);
    void fail(const QByteArray &interfaceName, Connection &connection, quint32 reason);

    QString m_directory;
    NotificationQueue *m_queue;
    std::mutex m_lock;
    QMap<QByteArray, Connection> m_connections;
};
