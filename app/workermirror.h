// SPDX-License-Identifier: GPL-3.0-or-later
// WorkerMirror: copies of the worker side's UPnP and access point values, for the user interface thread.
#pragma once

#include "upnp/portmappingentry.h"

#include <QList>
#include <QObject>
#include <QString>

class SpotWorker;

// The UPnP objects and the access point objects live in the spot worker's thread, where
// their values change; they are read there only. The mirror connects to their change
// signals directly (the reading runs in the worker's thread, at the moment of the change),
// takes a copy of what changed and hands it to its own thread in a queued call, where it
// stores it and signals. follow() connects and takes the first copies in one blocking call,
// so no change can slip in between and no older copy can arrive after a newer one.
//
// Mirrored: the upstream client's status (connected or not), its remote address and server
// name (UPnPClient), the gateway server's Internet address (UPnPServer, read whenever the
// service reports remoteAddressChanged), the service's control entries (read on
// controlEntriesChanged), and both access points' availability.
class WorkerMirror : public QObject
{
    Q_OBJECT
public:
    explicit WorkerMirror(QObject *parent = nullptr);

    // Call once from the mirror's thread, after the worker's init() and while its thread
    // runs. The worker's objects must outlive the connections: they go with its close().
    void follow(SpotWorker *worker);

    bool upnpClientConnected() const { return m_clientConnected; }
    QString upnpClientRemoteAddress() const { return m_clientRemoteAddress; }
    QString upnpClientServerName() const { return m_clientServerName; }
    QString upnpServerRemoteAddress() const { return m_serverRemoteAddress; }
    QList<PortMappingEntry> controlEntries() const { return m_controlEntries; }
    bool directAccessPointAvailable() const { return m_directAvailable; }
    bool hostedNetworkAvailable() const { return m_hostedAvailable; }

signals:
    // The first four only on a real change.
    void upnpClientConnectedChanged();
    void upnpClientRemoteAddressChanged();
    void upnpClientServerNameChanged();
    void upnpServerRemoteAddressChanged();
    // On every report of the service: the list is a new copy, changed or not.
    void controlEntriesChanged();
    // On every report of either access point.
    void accessPointAvailableChanged();

private:
    void connectInWorkerThread(SpotWorker *worker);
    void setClientConnected(bool connected);
    void setClientRemoteAddress(const QString &address);
    void setClientServerName(const QString &name);
    void setServerRemoteAddress(const QString &address);
    // Runs `apply` in the mirror's thread, later.
    template <typename Apply>
    void post(Apply apply);

    bool m_clientConnected = false;
    QString m_clientRemoteAddress;
    QString m_clientServerName;
    QString m_serverRemoteAddress;
    QList<PortMappingEntry> m_controlEntries;
    bool m_directAvailable = false;
    bool m_hostedAvailable = false;
};
