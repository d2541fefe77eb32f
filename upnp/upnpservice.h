// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPService: the one object through which the system uses UPnP.
#pragma once

#include "spot/networkinterface.h"
#include "upnp/portmappingentry.h"
#include "upnp/ssdpserver.h"
#include "upnp/upnpclient.h"
#include "upnp/upnpserver.h"
#include "upnp/upnptuning.h"

#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVector>

class ARPTable;
class NATService;
class UpTime;

// How this works
//
// The service owns the upstream client, the gateway server and the SSDP responder and runs
// those that its flags select: bit 1 the upstream client, bit 2 the gateway server (with
// its responder); 3 runs both, and the server then mirrors its mappings on the upstream
// router. start() starts the client on the Internet-side address, then the server's timers,
// the server listening on the private address (a port of the system's choice) and the
// responder on the private interface; a failing step stops everything and start() returns
// false. stop() runs in the opposite order: responder, listener, the server's reset (every
// mapping deleted through the delete rule, so static mappings and upstream mirrors go
// before the client does), the client; then the relays made by start() are dropped. The
// service can be started again with new configuration.
//
// addPort() and removePort() are the user's requests: to the server when it runs (its
// rules for a local request), else straight to a connected client; failure is reported
// through error() with the UPnP code, or -1 when no UPnP party could take the request.
// controlEntries() is the server's table when the server flag is set, else the client's
// copy of the upstream table. All of this lives in the spot worker's thread; a reader in
// another thread takes its copy in that thread (a queued or direct call there).
class UPnPService : public QObject
{
    Q_OBJECT
public:
    enum Error { AddPortError = 0, RemovePortError = 1 };
    Q_ENUM(Error)

    // Flag bits: 1 the upstream client, 2 the gateway device server.
    enum Flag { ClientFlag = 1, ServerFlag = 2 };

    UPnPService(ARPTable *users, NATService *translator, UpTime *clock, QObject *parent = nullptr);
    ~UPnPService() override;

    void setFlags(int flags) { m_flags = flags; }
    void setInternetAddress(const QHostAddress &address) { m_internetAddress = address; }
    void setLocalAddress(const QHostAddress &address) { m_localAddress = address; }
    void setLocalInterface(const NetworkInterface &interface) { m_localInterface = interface; }
    void setTuning(const UPnPTuning &tuning);
    int flags() const { return m_flags; }

    bool start();
    // Safe in any state.
    void stop();
    bool isRunning() const { return m_running; }

    QList<PortMappingEntry> controlEntries() const;
    UPnPClient *client() { return &m_client; }
    UPnPServer *server() { return &m_server; }
    SSDPServer *ssdpServer() { return &m_ssdp; }

public slots:
    bool addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                 const QHostAddress &internalClient, bool enabled, const QString &description,
                 quint32 leaseDuration);
    bool removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol);

signals:
    void remoteAddressChanged();
    void controlEntriesChanged();
    // `code` is a UPnP error code, or -1 when no UPnP party was available.
    void error(UPnPService::Error error, int code);

private:
    bool startServer();
    void relay(const QMetaObject::Connection &connection) { m_relays.append(connection); }

    int m_flags = ServerFlag;
    QHostAddress m_internetAddress;
    QHostAddress m_localAddress;
    NetworkInterface m_localInterface;
    UPnPClient m_client;
    UPnPServer m_server;
    SSDPServer m_ssdp;
    QVector<QMetaObject::Connection> m_relays;
    bool m_running = false;
};
