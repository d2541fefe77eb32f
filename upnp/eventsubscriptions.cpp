// SPDX-License-Identifier: GPL-3.0-or-later
// EventSubscriptions: the gateway's GENA subscribers and the event messages sent to them.
#include "upnp/eventsubscriptions.h"

#include "app/uptime.h"
#include "upnp/replyguard.h"
#include "upnp/upnptemplates.h"
#include "upnp/upnpxml.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <limits>

namespace {

// Maps a service to the path of its event template. IpConnection leaves the switch and reaches the
// final return, and so does any value the switch does not name.
QString templateName(UPnP::Service service)
{
    switch (service) {
    case UPnP::Service::Layer3Forwarding:
        return QStringLiteral("event/layer_3_forwarding");
    case UPnP::Service::CommonInterface:
        return QStringLiteral("event/wan_common_ifc");
    case UPnP::Service::IpConnection:
        break;
    }
    return QStringLiteral("event/wan_ip_conn");
}

// Only the status and reason change, and no SID or TIMEOUT header is set. Every refused SUBSCRIBE,
// renewal and UNSUBSCRIBE ends here.
void preconditionFailed(HttpResponse *response)
{
    response->setStatusCode(412);
    response->setReasonPhrase(QStringLiteral("Precondition Failed"));
}

// Visits each child element of the document root and looks for a child named `name` in it. Each
// match is updated, so every property holding that variable gets the value. Elements without one
// are skipped.
void fill(QDomDocument &document, const QString &name, const QString &value)
{
    QDomElement element = document.documentElement().firstChildElement();
    for (; !element.isNull(); element = element.nextSiblingElement()) {
        QDomElement variable = UPnPXml::child(element, name);
        if (variable.isNull())
            continue;
        // The old content is removed first so that filling the same template twice replaces the
        // value rather than adding to it.
        while (variable.hasChildNodes())
            variable.removeChild(variable.firstChild());
        variable.appendChild(document.createTextNode(value));
    }
}

} // namespace

// Both timers are single-shot. They first run from startTimers() and are restarted only by their
// own timeout handlers while m_running is set. Every reply of m_manager reaches managerFinished().
EventSubscriptions::EventSubscriptions(UpTime *clock, StateReader state, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_state(std::move(state))
    , m_manager(this)
    , m_managerTimer(this)
    , m_eventTimer(this)
{
    m_managerTimer.setObjectName(QStringLiteral("managerTimer"));
    m_eventTimer.setObjectName(QStringLiteral("eventTimer"));
    m_managerTimer.setSingleShot(true);
    m_eventTimer.setSingleShot(true);
    connect(&m_manager, &QNetworkAccessManager::finished, this, &EventSubscriptions::managerFinished);
    connect(&m_managerTimer, &QTimer::timeout, this, &EventSubscriptions::managerTimeout);
    connect(&m_eventTimer, &QTimer::timeout, this, &EventSubscriptions::eventTimeout);
}

void EventSubscriptions::handle(UPnP::Service service, const HttpRequest &request, HttpResponse *response,
                                const QHostAddress &subscriber)
{
    // SID is checked before CALLBACK, so a SUBSCRIBE carrying both is handled as a renewal. The
    // header names are lower case because HttpHead lower-cases them.
    if (request.method() == QLatin1String("SUBSCRIBE")) {
        if (request.hasHeader(QStringLiteral("sid")))
            renew(request.header(QStringLiteral("sid")), response);
        else if (request.hasHeader(QStringLiteral("callback")))
            subscribeNew(service, request, response, subscriber);
        else
            preconditionFailed(response);
    } else if (request.method() == QLatin1String("UNSUBSCRIBE")) {
        unsubscribe(request, response);
    } else {
        response->setStatusCode(404);
        response->setReasonPhrase(QStringLiteral("Not Found"));
    }
}

// The callback is taken between its angle brackets; it must lead back to the subscriber.
void EventSubscriptions::subscribeNew(UPnP::Service service, const HttpRequest &request, HttpResponse *response,
                                      const QHostAddress &subscriber)
{
    const QString value = request.header(QStringLiteral("callback"));
    const QUrl callback(value.mid(1, value.size() - 2), QUrl::TolerantMode);
    const QHostAddress host(callback.host());
    if (!callback.isValid() || callback.scheme() != QLatin1String("http") || subscriber.isNull()
        || host != subscriber) {
        preconditionFailed(response);
        return;
    }
    const QString sid = QStringLiteral("uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Subscription subscription;
    subscription.service = service;
    subscription.callback = callback;
    // Expiry is in uptime seconds from now().
    subscription.expiry = now() + UPnP::kSubscriptionSeconds;
    m_subscriptions.insert(sid, subscription);
    // The SID and TIMEOUT headers go on this answer. The initial message is queued after it; if
    // the subscription is gone by the time the queued subscribe() runs, nothing is sent.
    grant(sid, response);
    // The answer leaves first; the initial message follows from the event loop.
    QMetaObject::invokeMethod(this, [this, sid] { subscribe(sid); }, Qt::QueuedConnection);
}

void EventSubscriptions::renew(const QString &sid, HttpResponse *response)
{
    const auto it = m_subscriptions.find(sid);
    if (it == m_subscriptions.end()) {
        preconditionFailed(response);
        return;
    }
    // Only the expiry moves: callback, service and sequence stay as they were, and no message is
    // sent.
    it->expiry = now() + UPnP::kSubscriptionSeconds;
    grant(sid, response);
}

void EventSubscriptions::unsubscribe(const HttpRequest &request, HttpResponse *response)
{
    // QHash::remove returns how many entries went. 0 means the SID is unknown, or the header is
    // absent and its empty value matches nothing.
    if (m_subscriptions.remove(request.header(QStringLiteral("sid"))) == 0)
        preconditionFailed(response);
}

void EventSubscriptions::grant(const QString &sid, HttpResponse *response)
{
    response->setHeader(QStringLiteral("SID"), sid);
    response->setHeader(QStringLiteral("TIMEOUT"), QStringLiteral("Second-%1").arg(UPnP::kSubscriptionSeconds));
}

void EventSubscriptions::subscribe(const QString &sid)
{
    const auto it = m_subscriptions.constFind(sid);
    if (it == m_subscriptions.constEnd())
        return;
    // The initial message carries the stored sequence, which is 0 for a new subscription. Services
    // other than IpConnection always send their fixed template.
    const QByteArray body = it->service == UPnP::Service::IpConnection
        ? ipConnectionBody()
        : UPnPTemplates::bytes(templateName(it->service));
    send(sid, it.value(), body);
}

void EventSubscriptions::notify()
{
    // One body serves every IpConnection subscriber.
    const QByteArray body = ipConnectionBody();
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end(); ++it) {
        if (it->service != UPnP::Service::IpConnection)
            continue;
        // The sequence is incremented before sending, so the first notify() sends SEQ 1. After
        // 4294967295 comes 1, keeping 0 for initial messages.
        it->sequence = it->sequence == std::numeric_limits<quint32>::max() ? 1 : it->sequence + 1;
        send(it.key(), it.value(), body);
    }
}

QByteArray EventSubscriptions::ipConnectionBody() const
{
    QDomDocument document = UPnPTemplates::document(templateName(UPnP::Service::IpConnection));
    // Without a reader, the default pair gives a null address and 0. That writes an empty
    // ExternalIPAddress and PortMappingNumberOfEntries 0.
    const QPair<QHostAddress, int> state = m_state ? m_state() : QPair<QHostAddress, int>();
    fill(document, QStringLiteral("ExternalIPAddress"), state.first.isNull() ? QString() : state.first.toString());
    fill(document, QStringLiteral("PortMappingNumberOfEntries"), QString::number(state.second));
    return UPnPXml::serialise(document);
}

void EventSubscriptions::send(const QString &sid, const Subscription &subscription, const QByteArray &body)
{
    QNetworkRequest request(subscription.callback);
    request.setRawHeader("Connection", "close");
    request.setRawHeader("User-Agent", UPnP::kProductToken);
    request.setRawHeader("Content-Type", UPnP::kXmlContentType);
    request.setRawHeader("NT", "upnp:event");
    request.setRawHeader("NTS", "upnp:propchange");
    request.setRawHeader("SID", sid.toLatin1());
    // managerFinished() later reads SID and SEQ back from the reply's request, so these two
    // headers decide which subscription a failure ends.
    request.setRawHeader("SEQ", QByteArray::number(subscription.sequence));
    QNetworkReply *reply = m_manager.sendCustomRequest(request, "NOTIFY", body);
    ReplyGuard::limitBody(reply, UPnP::kMaxReplyBodyBytes);
    // The send time lets managerTimeout() abort messages that are not answered.
    m_pending.insert(reply, now());
}

// A failed message with SEQ 1 or more ends its subscription.
void EventSubscriptions::managerFinished(QNetworkReply *reply)
{
    // Every reply is freed, including ones no longer tracked. If reset() has cleared m_pending,
    // the reply's outcome is ignored.
    reply->deleteLater();
    if (m_pending.remove(reply) == 0)
        return;
    if (reply->error() == QNetworkReply::NoError)
        return;
    // A failed initial message (SEQ 0) keeps its subscription. A message aborted for lateness also
    // finishes with an error, so it ends the subscription too when its SEQ is 1 or more.
    if (reply->request().rawHeader("SEQ").toUInt() > 0)
        m_subscriptions.remove(QString::fromLatin1(reply->request().rawHeader("SID")));
}

void EventSubscriptions::managerTimeout()
{
    // A positive return value becomes the next delay; otherwise the timer waits kReplySeconds.
    const qint64 smallest = ReplyGuard::abortLateReplies(m_pending, now(), [](quint32 sentAt) { return sentAt; });
    if (m_running)
        m_managerTimer.start(m_tuning.milliseconds(smallest > 0 ? smallest : UPnP::kReplySeconds));
}

void EventSubscriptions::eventTimeout()
{
    const quint32 current = now();
    qint64 smallest = -1;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // The difference is computed in qint64 so an expiry already passed goes negative instead
        // of wrapping. For example, expiry 1900 at current 2000 gives -100, and the subscription
        // is erased.
        const qint64 left = qint64(it->expiry) - current;
        if (left <= 0) {
            it = m_subscriptions.erase(it);
            continue;
        }
        if (smallest < 0 || left < smallest)
            smallest = left;
        ++it;
    }
    // With no subscriptions left, smallest stays -1 and the sweep waits a full
    // kSubscriptionSeconds. With one 300 seconds from lapsing, the next sweep is due in 300
    // seconds.
    const bool near = smallest >= 1 && smallest <= qint64(UPnP::kSubscriptionSeconds);
    if (m_running)
        m_eventTimer.start(m_tuning.milliseconds(near ? smallest : UPnP::kSubscriptionSeconds));
}

void EventSubscriptions::startTimers()
{
    // Set before the timers start so that their handlers re-arm them.
    m_running = true;
    m_managerTimer.start(m_tuning.milliseconds(UPnP::kReplySeconds));
    m_eventTimer.start(m_tuning.milliseconds(UPnP::kSubscriptionSeconds));
}

void EventSubscriptions::reset()
{
    m_running = false;
    m_managerTimer.stop();
    m_eventTimer.stop();
    m_subscriptions.clear();
    // The loop runs over a copy of the keys, and each reply is checked again before aborting. This
    // keeps it valid if an abort leads managerFinished() to remove entries meanwhile.
    const QList<QNetworkReply *> pending = m_pending.keys();
    for (QNetworkReply *reply : pending)
        if (m_pending.contains(reply))
            reply->abort();
    m_pending.clear();
}

quint32 EventSubscriptions::now() const
{
    // Without a clock, every time is 0, so new subscriptions expire at kSubscriptionSeconds.
    return m_clock ? m_clock->seconds() : 0;
}
