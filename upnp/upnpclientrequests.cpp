// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPClient: the requests to the upstream router, the nested waits and the table walk.
#include "upnp/upnpclient.h"

#include "app/uptime.h"
#include "upnp/soapdocuments.h"
#include "upnp/replyguard.h"
#include "upnp/upnperrors.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnptemplates.h"
#include "upnp/upnpxml.h"
#include "upnp/upstreamanswers.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

// Headers for subscription requests; SOAP posts set their own headers.
void setCommonHeaders(QNetworkRequest *request)
{
    request->setRawHeader("Connection", "close");
    request->setRawHeader("User-Agent", UPnP::kProductToken);
}

} // namespace

// Enters a request in the pending table; a body that grows past 1 MB aborts it.
QNetworkReply *UPnPClient::track(QNetworkReply *reply, const Pending &pending)
{
    Pending entry = pending;
    // sentAt is stamped at insertion, and managerTimeout() measures lateness from it.
    entry.sentAt = now();
    m_pending.insert(reply, entry);
    ReplyGuard::limitBody(reply, UPnP::kMaxReplyBodyBytes);
    return reply;
}

// A SOAP request to the control URL (UDA 1.0 section 3.2.1); nothing when the router gave
// no usable control URL.
QNetworkReply *UPnPClient::postAction(const QString &action, const QByteArray &body, const Pending &pending)
{
    const QUrl url = routerUrl(m_controlPath);
    // The URL is invalid when no usable control path is known, for instance before the description
    // arrives; portChange() then returns ActionFailed and rebuild() stops its walk.
    if (!url.isValid())
        return nullptr;
    QNetworkRequest request(url);
    // The header value is quoted as "<service urn>#<action>", for example ending in
    // "#AddPortMapping".
    request.setRawHeader("SOAPAction", '"' + QByteArray(UPnP::kWanIpConnectionUrn) + '#' + action.toLatin1() + '"');
    request.setRawHeader("Connection", "close");
    // Only GetExternalIPAddress is sent with headers that ask for a fresh answer.
    if (action == QLatin1String("GetExternalIPAddress")) {
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Pragma", "no-cache");
    }
    request.setRawHeader("Content-Type", UPnP::kXmlContentType);
    request.setRawHeader("User-Agent", UPnP::kProductToken);
    return track(m_manager.post(request, body), pending);
}

void UPnPClient::requestDescription(const QUrl &location)
{
    QNetworkRequest request(location);
    request.setRawHeader("Connection", "close");
    Pending pending;
    pending.kind = Kind::Description;
    track(m_manager.get(request), pending);
}

void UPnPClient::requestExternalAddress()
{
    Pending pending;
    pending.kind = Kind::ExternalAddress;
    postAction(QStringLiteral("GetExternalIPAddress"), UPnPTemplates::bytes(QStringLiteral("control/GetExternalIPAddress")),
               pending);
}

void UPnPClient::subscribe()
{
    const QUrl url = routerUrl(m_eventPath);
    // Nothing is sent before an event path is known or after stop().
    if (!m_running || !url.isValid())
        return;
    QNetworkRequest request(url);
    setCommonHeaders(&request);
    // A renewal carries only the SID; a first subscription gives the monitor's own address and
    // port as the callback, plus NT.
    if (m_subscribed) {
        request.setRawHeader("SID", m_sid.toLatin1());
    } else {
        const QString callback = QStringLiteral("<http://%1:%2%3>")
                                     .arg(m_monitor.serverAddress().toString())
                                     .arg(m_monitor.serverPort())
                                     .arg(QLatin1String(UPnP::kCallbackPath));
        request.setRawHeader("CALLBACK", callback.toLatin1());
        request.setRawHeader("NT", "upnp:event");
    }
    request.setRawHeader("TIMEOUT", "Second-" + QByteArray::number(UPnP::kSubscriptionSeconds));
    Pending pending;
    pending.kind = Kind::Subscription;
    // subscriptionReceived() uses this flag to tell a failed renewal from a failed first
    // subscription.
    pending.renewal = m_subscribed;
    track(m_manager.sendCustomRequest(request, "SUBSCRIBE"), pending);
}

// Waits in a nested loop until the reply is handled; events keep being served meanwhile.
UPnPClient::Outcome UPnPClient::waitFor(QNetworkReply *reply)
{
    Outcome outcome;
    const auto it = m_pending.find(reply);
    // A reply no longer in the table returns the default outcome, which counts as failed.
    if (it == m_pending.end())
        return outcome;
    QEventLoop loop;
    // managerFinished() fills the outcome and quits this loop through these pointers, which stay
    // valid while exec() runs.
    it->loop = &loop;
    it->outcome = &outcome;
    // The client may be deleted during the nested loop; the QPointer shows this afterwards, and
    // the caller must then touch no members.
    QPointer<UPnPClient> self(this);
    loop.exec();
    outcome.gone = self.isNull();
    return outcome;
}

int UPnPClient::portChange(const QString &action, const QByteArray &body)
{
    Pending pending;
    pending.kind = Kind::PortChange;
    QNetworkReply *reply = postAction(action, body, pending);
    if (!reply)
        return UPnPErrors::ActionFailed;
    const Outcome outcome = waitFor(reply);
    // When the client is gone, ActionFailed is returned without touching any member.
    if (outcome.gone)
        return UPnPErrors::ActionFailed;
    if (!outcome.failed) {
        // With a subscription, the router's event triggers the walk; without one, a successful
        // change schedules a walk with the default count.
        if (!m_subscribed)
            scheduleRebuild(UPnP::kDefaultWalkCount);
        return 0;
    }
    // The router's fault code from the body, or ActionFailed when none can be read, as after a
    // timeout or an abort.
    return UpstreamAnswers::faultCode(outcome.body).value_or(UPnPErrors::ActionFailed);
}

int UPnPClient::addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                        const QHostAddress &internalClient, bool enabled, const QString &description,
                        quint32 leaseDuration)
{
    const PortMappingEntry entry = PortMappingEntry::make(remoteHost, externalPort, protocol, internalPort,
                                                          internalClient, enabled, description);
    return portChange(QStringLiteral("AddPortMapping"), SoapDocuments::addPortMapping(entry, leaseDuration));
}

int UPnPClient::removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol)
{
    return portChange(QStringLiteral("DeletePortMapping"),
                      SoapDocuments::deletePortMapping(remoteHost, externalPort, protocol));
}

// Several causes may ask for a walk in one turn of the event loop (an answer, an event);
// they share one walk, with the count asked for last.
void UPnPClient::scheduleRebuild(int count)
{
    // The last count wins: scheduleRebuild(50) and then scheduleRebuild(3) in the same turn give
    // one walk of 3 indices.
    m_queuedCount = count;
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // stop() clears the flag, cancelling a walk already queued.
        if (!m_rebuildQueued)
            return;
        m_rebuildQueued = false;
        rebuild(m_queuedCount);
    }, Qt::QueuedConnection);
}

void UPnPClient::rebuild(int count)
{
    if (!m_running)
        return;
    // The new walk number overtakes any older walk still waiting in its nested loop; that walk
    // returns on walk != m_walk.
    const quint64 walk = ++m_walk;
    m_entries.clear();
    // Indices are asked one at a time, each after the previous answer has been handled.
    for (int index = 0; index < count; ++index) {
        Pending pending;
        pending.kind = Kind::PortEntry;
        pending.walk = walk;
        QNetworkReply *reply = postAction(QStringLiteral("GetGenericPortMappingEntry"),
                                          SoapDocuments::portMappingIndex(index), pending);
        if (!reply)
            break;
        const Outcome outcome = waitFor(reply);
        // A walk that the client's deletion, a newer walk or stop() overtakes ends without
        // emitting.
        if (outcome.gone || walk != m_walk || !m_running)
            return;
        // The first failed index ends the walk; the entries gathered so far stand as the table.
        if (outcome.failed)
            break;
    }
    // Emitted at the end of every walk that is not overtaken, including one with a count of 0.
    emit controlEntriesChanged();
}
