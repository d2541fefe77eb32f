// SPDX-License-Identifier: GPL-3.0-or-later
// EventSubscriptions: the gateway's GENA subscribers and the event messages sent to them.
#pragma once

#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnptuning.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>

class QNetworkReply;
class UpTime;

// How this works (GENA, UDA 1.0 section 4)
//
// SUBSCRIBE on an event path with a CALLBACK and no SID makes a subscription: SID
// "uuid:<random UUID>", granted 1800 seconds whatever was asked, SEQ 0; the answer (SID,
// TIMEOUT Second-1800) goes first, then the initial event message. The callback must be an
// http URL whose host is the subscriber's own address (the TCP peer); any other callback is
// refused with 412, so no device can make the gateway send event messages at a third
// party. SUBSCRIBE with a known SID renews (same SID, 1800 seconds, no message); an
// unknown SID, or neither SID nor CALLBACK, gives 412. UNSUBSCRIBE with a known SID ends
// the subscription; otherwise 412. Any other method on an event path is 404.
//
// Event messages are NOTIFY requests (NT upnp:event, NTS upnp:propchange, SID, SEQ) with the
// service's property set: Layer3Forwarding and WANCommonInterfaceConfig send their fixed
// template once; WANIPConnection sends ExternalIPAddress and PortMappingNumberOfEntries,
// initially and on notify() with SEQ 1, 2, ... (after 4294967295 comes 1).
//
// Failures: a message not answered within 5 seconds is aborted; a failed message with SEQ 1
// or more ends its subscription (a failed initial message does not). Subscriptions lapse
// 1800 seconds after their last SUBSCRIBE; the sweep runs when the nearest one lapses, at
// least every 1800 seconds. Times are uptime seconds; reset() aborts every message and
// forgets every subscriber.
class EventSubscriptions : public QObject
{
    Q_OBJECT
public:
    struct Subscription {
        UPnP::Service service = UPnP::Service::IpConnection;
        QUrl callback;
        quint32 sequence = 0;
        quint32 expiry = 0;
    };
    // The current external address and number of mappings, for WANIPConnection messages.
    using StateReader = std::function<QPair<QHostAddress, int>()>;

    EventSubscriptions(UpTime *clock, StateReader state, QObject *parent = nullptr);

    void setTuning(const UPnPTuning &tuning) { m_tuning = tuning; }

    // Answers SUBSCRIBE/UNSUBSCRIBE (or 404) on the event path of `service`.
    void handle(UPnP::Service service, const HttpRequest &request, HttpResponse *response,
                const QHostAddress &subscriber);
    void startTimers();
    void reset();

    QHash<QString, Subscription> subscriptions() const { return m_subscriptions; }
    int pendingCount() const { return m_pending.size(); }

public slots:
    void subscribe(const QString &sid);
    void notify();
    void managerFinished(QNetworkReply *reply);
    void managerTimeout();
    void eventTimeout();

private:
    void subscribeNew(UPnP::Service service, const HttpRequest &request, HttpResponse *response,
                      const QHostAddress &subscriber);
    void renew(const QString &sid, HttpResponse *response);
    void unsubscribe(const HttpRequest &request, HttpResponse *response);
    void grant(const QString &sid, HttpResponse *response);
    QByteArray ipConnectionBody() const;
    void send(const QString &sid, const Subscription &subscription, const QByteArray &body);
    quint32 now() const;

    UpTime *m_clock;
    StateReader m_state;
    UPnPTuning m_tuning;
    QHash<QString, Subscription> m_subscriptions;
    QNetworkAccessManager m_manager;
    QHash<QNetworkReply *, quint32> m_pending; // each message and when it left
    QTimer m_managerTimer;
    QTimer m_eventTimer;
    bool m_running = false; // between startTimers() and reset()
};
