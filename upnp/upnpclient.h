// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPClient: the control point of the upstream router's UPnP gateway.
#pragma once

#include "upnp/portmappingentry.h"
#include "upnp/upnpmonitor.h"
#include "upnp/upnptuning.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

class QEventLoop;
class QNetworkReply;
class QNetworkRequest;
class UpTime;

// How this works
//
// The client runs on the hotspot's Internet-side address. start() binds a UDP socket there
// and sends an M-SEARCH for InternetGatewayDevice:1 to the SSDP group (UDA 1.0 section
// 1.2.2), at most 5 times, 3 seconds apart, then gives up until the next start. The first
// response whose LOCATION is an http URL on the host that sent the response wins: the
// socket closes and the description is fetched. From it the client takes the router's friendlyName and the control and event
// URLs of the first service of its WANConnectionDevice, then listens with the event monitor
// on the same address, subscribes to the service's events (GENA, UDA 1.0 section 4.1.2,
// callback http://<address>:<port>/upnp/eventing/tarnwick) and asks for the external
// address. Control and event URLs are paths on the router: they are resolved against the
// description's scheme, host and port and never lead to another host.
//
// State rules: Disconnected from construction; Connected as soon as the external address is
// known or a subscription is granted; Disconnected again on stop(), on a failed subscription
// and when the search gives up. A granted subscription of T seconds is renewed T - 10
// seconds later (1790 when T is below 1800 or not a number); a failed renewal is followed at
// once by a new subscription, a failed first subscription closes the monitor and the client
// goes on without events (it then reads the table again after its own changes).
//
// The copy of the router's table is rebuilt by reading GetGenericPortMappingEntry for index
// 0, 1, ... up to a count (50 after the external address is learnt or after an own change
// without events, the router's PortMappingNumberOfEntries after an event); the walk stops at
// the first failed index and then emits controlEntriesChanged(). A walk that a newer walk
// or stop() overtakes ends silently, and answers of an overtaken walk are not kept.
//
// Waiting: addPort(), removePort() and the walk wait for their answers in nested event
// loops, so timers, other replies and connections of the worker thread are served
// meanwhile. Every request is entered in the pending table with the moment it left; one
// not answered within 5 seconds is aborted (it fails; addPort() and removePort() then give
// 501). A body larger than 1 MB is abandoned the same way. stop() aborts everything pending
// after forgetting the router, so late answers change nothing.
class UPnPClient : public QObject
{
    Q_OBJECT
public:
    enum Status { Disconnected = 0, Connected = 1 };
    Q_ENUM(Status)

    explicit UPnPClient(UpTime *upTime, QObject *parent = nullptr);
    ~UPnPClient() override;

    void setTuning(const UPnPTuning &tuning);
    void setLocalAddress(const QHostAddress &address) { m_localAddress = address; }
    QHostAddress localAddress() const { return m_localAddress; }

    // Binds the search socket and sends the first search; false (after stop()) when the
    // address cannot be bound.
    bool start();
    void stop();

    Status status() const { return m_status; }
    bool isConnected() const { return m_status == Connected; }
    QHostAddress remoteAddress() const { return m_remoteAddress; }
    QString serverName() const { return m_serverName; }
    QList<PortMappingEntry> controlEntries() const { return m_entries; }
    bool isSubscribed() const { return m_subscribed; }

public slots:
    // Both wait for the router's answer; 0 or the router's UPnP error code, 501 when there
    // was no answer.
    int addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                const QHostAddress &internalClient, bool enabled, const QString &description,
                quint32 leaseDuration);
    int removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol);
    void search();
    void subscribe();
    void ssdpSocketReadyRead();
    void managerFinished(QNetworkReply *reply);
    void managerTimeout();
    void monitorChanged();

signals:
    void statusChanged();
    void remoteAddressChanged();
    void serverNameChanged();
    void controlEntriesChanged();

private:
    enum class Kind { Description, ExternalAddress, PortEntry, PortChange, Subscription };
    // What the caller of a waiting request learns.
    struct Outcome {
        bool failed = true;
        bool gone = false; // the client was deleted while the caller waited
        QByteArray body;
    };
    struct Pending {
        Kind kind = Kind::Description;
        quint32 sentAt = 0;
        QEventLoop *loop = nullptr; // the caller waiting for it, if any
        Outcome *outcome = nullptr;
        quint64 walk = 0;           // the walk a PortEntry answer belongs to
        bool renewal = false;       // a Subscription that renews
    };

    quint32 now() const;
    void setStatus(Status status);
    void setRemoteAddress(const QHostAddress &address);
    void setServerName(const QString &name);
    void clearEntries();
    bool acceptLocation(const QString &location, const QHostAddress &sender);
    QUrl routerUrl(const QString &path) const;

    // upnpclientrequests.cpp: the requests to the router.
    QNetworkReply *track(QNetworkReply *reply, const Pending &pending);
    QNetworkReply *postAction(const QString &action, const QByteArray &body, const Pending &pending);
    void requestDescription(const QUrl &location);
    void requestExternalAddress();
    Outcome waitFor(QNetworkReply *reply);
    int portChange(const QString &action, const QByteArray &body);
    void rebuild(int count);
    void scheduleRebuild(int count);

    // Reply handling.
    void descriptionReceived(const QByteArray &body);
    void externalAddressReceived(const QByteArray &body);
    void portEntryReceived(const QByteArray &body, const Pending &pending);
    void subscriptionReceived(QNetworkReply *reply, bool failed, const Pending &pending);

    UpTime *m_upTime;
    UPnPTuning m_tuning;
    Status m_status = Disconnected;
    QHostAddress m_localAddress;
    QHostAddress m_remoteAddress;
    QString m_serverName;
    QUdpSocket m_ssdpSocket;
    QTimer m_searchTimer;
    QTimer m_renewalTimer;
    int m_searchCount = 0;
    QUrl m_baseUrl;
    QString m_descriptionPath;
    QString m_controlPath;
    QString m_eventPath;
    bool m_subscribed = false;
    QString m_sid;
    QNetworkAccessManager m_manager;
    QTimer m_replyTimer;
    UPnPMonitor m_monitor;
    QList<PortMappingEntry> m_entries;
    QHash<QNetworkReply *, Pending> m_pending;
    bool m_running = false;
    quint64 m_walk = 0;        // the walk whose answers are kept
    bool m_rebuildQueued = false;
    int m_queuedCount = 0;
};
