// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPClient: the control point of the upstream router's UPnP gateway.
#include "upnp/upnpclient.h"

#include "app/uptime.h"
#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"
#include "upnp/replyguard.h"
#include "upnp/routerlocation.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upstreamanswers.h"

#include <QEventLoop>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>

namespace {

// The host's interface that holds `address`, for the search's multicast route.
QNetworkInterface interfaceHolding(const QHostAddress &address)
{
    // Returns the first interface with an address entry equal to `address`; when none matches, the
    // default QNetworkInterface is invalid and start() leaves the multicast interface unset.
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            if (entry.ip() == address)
                return interface;
    return QNetworkInterface();
}

} // namespace

UPnPClient::UPnPClient(UpTime *upTime, QObject *parent)
    : QObject(parent)
    , m_upTime(upTime)
    , m_ssdpSocket(this)
    , m_searchTimer(this)
    , m_renewalTimer(this)
    , m_manager(this)
    , m_replyTimer(this)
    , m_monitor(this)
{
    // Both the search socket and the HTTP manager bypass any application proxy, so datagrams and
    // requests go straight to the router.
    m_ssdpSocket.setProxy(QNetworkProxy::NoProxy);
    m_manager.setProxy(QNetworkProxy::NoProxy);
    m_searchTimer.setObjectName(QStringLiteral("searchTimer"));
    m_renewalTimer.setObjectName(QStringLiteral("renewalTimer"));
    m_replyTimer.setObjectName(QStringLiteral("replyTimer"));
    // All three timers are single-shot: search() re-arms the search timer, a granted subscription
    // re-arms the renewal timer, and each managerTimeout() pass re-arms the reply timer.
    for (QTimer *timer : {&m_searchTimer, &m_renewalTimer, &m_replyTimer})
        timer->setSingleShot(true);
    connect(&m_ssdpSocket, &QUdpSocket::readyRead, this, &UPnPClient::ssdpSocketReadyRead);
    connect(&m_searchTimer, &QTimer::timeout, this, &UPnPClient::search);
    connect(&m_renewalTimer, &QTimer::timeout, this, &UPnPClient::subscribe);
    connect(&m_manager, &QNetworkAccessManager::finished, this, &UPnPClient::managerFinished);
    connect(&m_replyTimer, &QTimer::timeout, this, &UPnPClient::managerTimeout);
    connect(&m_monitor, &UPnPMonitor::changed, this, &UPnPClient::monitorChanged);
}

// Ends the waits of callers still blocked in a nested loop; they find the client gone.
UPnPClient::~UPnPClient()
{
    // stop() aborts every pending reply, and managerFinished() then quits the nested loop of each
    // waiting caller.
    stop();
}

void UPnPClient::setTuning(const UPnPTuning &tuning)
{
    m_tuning = tuning;
    m_monitor.setTuning(tuning);
}

bool UPnPClient::start()
{
    // Resets all state from an earlier run before binding again.
    stop();
    if (!m_ssdpSocket.bind(m_localAddress, 0)) {
        // After a failed bind, stop() runs again so the client returns false in the Disconnected
        // state.
        stop();
        return false;
    }
    const QNetworkInterface interface = interfaceHolding(m_localAddress);
    if (interface.isValid())
        m_ssdpSocket.setMulticastInterface(interface);
    // UDA 1.0 section 1.1.2: a TTL of at least 2 for the search.
    m_ssdpSocket.setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
    // m_running must be true before search(), which returns at once while it is false; resetting
    // m_searchCount gives the new run its full number of searches.
    m_running = true;
    m_searchCount = 0;
    search();
    return true;
}

void UPnPClient::stop()
{
    m_running = false;
    // Bumping m_walk makes a walk still waiting in rebuild() see walk != m_walk and end, and makes
    // portEntryReceived() drop its late answers.
    ++m_walk;
    // A rebuild already queued by scheduleRebuild() checks this flag and then does nothing.
    m_rebuildQueued = false;
    m_searchTimer.stop();
    m_renewalTimer.stop();
    m_replyTimer.stop();
    m_ssdpSocket.close();
    m_monitor.close();
    m_baseUrl.clear();
    m_descriptionPath.clear();
    m_controlPath.clear();
    m_eventPath.clear();
    m_sid.clear();
    m_subscribed = false;
    // Aborting completes each reply at once; with m_running false its handler only ends
    // the wait of its caller.
    const QList<QNetworkReply *> pending = m_pending.keys();
    // The keys are copied because each abort runs managerFinished(), which erases entries from
    // m_pending; contains() skips replies no longer in the table.
    for (QNetworkReply *reply : pending)
        if (m_pending.contains(reply))
            reply->abort();
    clearEntries();
    setStatus(Disconnected);
    setRemoteAddress(QHostAddress());
    setServerName(QString());
}

void UPnPClient::search()
{
    if (!m_running)
        return;
    // After kSearchCount searches the socket closes and the timer is not re-armed, so discovery
    // stops until the next start().
    if (m_searchCount >= UPnP::kSearchCount) {
        m_ssdpSocket.close();
        return;
    }
    HttpRequest request(QStringLiteral("M-SEARCH"), QStringLiteral("*"));
    request.setHeader(QStringLiteral("HOST"), QStringLiteral("%1:%2").arg(QLatin1String(UPnP::kSsdpGroup)).arg(UPnP::kSsdpPort));
    request.setHeader(QStringLiteral("MAN"), QStringLiteral("\"ssdp:discover\""));
    request.setHeader(QStringLiteral("MX"), QString::fromLatin1(UPnP::kSearchMx));
    request.setHeader(QStringLiteral("ST"), QString::fromLatin1(UPnP::kInternetGatewayUrn));
    // The datagram goes to the tuning's search address and port, while the HOST header always
    // names the SSDP group.
    m_ssdpSocket.writeDatagram(request.toByteArray(), m_tuning.searchAddress, m_tuning.searchPort);
    // acceptLocation() stops this timer once a router is taken.
    m_searchTimer.start(m_tuning.milliseconds(UPnP::kSearchIntervalSeconds));
    ++m_searchCount;
}

void UPnPClient::ssdpSocketReadyRead()
{
    while (m_ssdpSocket.hasPendingDatagrams()) {
        // The buffer is sized to the pending datagram; a negative size reported on error is
        // clamped to an empty buffer.
        QByteArray datagram(int(qMax<qint64>(m_ssdpSocket.pendingDatagramSize(), 0)), '\0');
        QHostAddress sender;
        if (m_ssdpSocket.readDatagram(datagram.data(), datagram.size(), &sender) < 0)
            return;
        const HttpResponse response(datagram);
        // Once a location is accepted the socket is closed, so the handler returns; unaccepted
        // responses let the loop read the next datagram.
        if (response.hasHeader(QStringLiteral("location"))
            && acceptLocation(response.header(QStringLiteral("location")), sender))
            return;
    }
}

// Takes the router at an http location on the host that answered; false (and the search
// goes on) for anything else, so an answer cannot send our requests to a third host (or
// to a service of this machine).
bool UPnPClient::acceptLocation(const QString &location, const QHostAddress &sender)
{
    // While the client is not running, no location is accepted.
    const std::optional<QUrl> url = m_running ? RouterLocation::accept(location, sender) : std::nullopt;
    if (!url)
        return false;
    m_searchTimer.stop();
    m_ssdpSocket.close();
    m_baseUrl = RouterLocation::base(*url);
    m_descriptionPath = url->path();
    // The description is the first tracked request, so the reply timer starts here; each
    // managerTimeout() pass re-arms it.
    m_replyTimer.start(m_tuning.milliseconds(UPnP::kReplySeconds));
    // User info and fragment are stripped from the URL before the description is fetched.
    requestDescription(url->adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment));
    return true;
}

QUrl UPnPClient::routerUrl(const QString &path) const
{
    return RouterLocation::resolve(m_baseUrl, path);
}

void UPnPClient::managerFinished(QNetworkReply *reply)
{
    // Replies already handled and removed from the table are ignored.
    const auto it = m_pending.find(reply);
    if (it == m_pending.end())
        return;
    const Pending pending = it.value();
    m_pending.erase(it);
    // deleteLater() keeps the reply alive for the reads below.
    reply->deleteLater();
    // An aborted reply is closed and yields an empty body.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const bool failed = ReplyGuard::failed(reply, body, UPnP::kMaxReplyBodyBytes);
    // The waiting caller gets its outcome and is released before the m_running check, so stop()
    // still ends every nested wait.
    if (pending.outcome) {
        pending.outcome->failed = failed;
        pending.outcome->body = body;
    }
    if (pending.loop)
        pending.loop->quit();
    if (!m_running)
        return;
    switch (pending.kind) {
    case Kind::Description:
        if (!failed)
            descriptionReceived(body);
        break;
    case Kind::ExternalAddress:
        if (!failed)
            externalAddressReceived(body);
        break;
    case Kind::PortEntry:
        if (!failed)
            portEntryReceived(body, pending);
        break;
    case Kind::Subscription:
        subscriptionReceived(reply, failed, pending);
        break;
    // A port change's result reaches only its waiting caller, through the outcome.
    case Kind::PortChange:
        break;
    }
}

void UPnPClient::descriptionReceived(const QByteArray &body)
{
    const UpstreamAnswers::Description description = UpstreamAnswers::description(body);
    setServerName(description.serverName);
    // The control path is kept even when the event path is unusable, so addPort() and removePort()
    // can still post, but then no subscription and no external address request follow.
    m_controlPath = description.controlPath;
    if (description.eventPath.isEmpty() || !routerUrl(description.eventPath).isValid()
        || !routerUrl(m_controlPath).isValid())
        return;
    // The monitor listens on the local address at any free port; if that fails, the client neither
    // subscribes nor asks for the external address.
    if (!m_monitor.isListening() && !m_monitor.listen(m_localAddress, 0))
        return;
    m_eventPath = description.eventPath;
    // The subscription and the external address request are outstanding together; whichever
    // succeeds first sets Connected.
    subscribe();
    requestExternalAddress();
}

void UPnPClient::externalAddressReceived(const QByteArray &body)
{
    const std::optional<QHostAddress> address = UpstreamAnswers::externalAddress(body);
    if (!address)
        return;
    setStatus(Connected);
    setRemoteAddress(*address);
    // A parsed address means the control URL works, so the table copy is walked with the default
    // count.
    scheduleRebuild(UPnP::kDefaultWalkCount);
}

void UPnPClient::portEntryReceived(const QByteArray &body, const Pending &pending)
{
    // Answers from a walk that a newer walk or stop() has overtaken are dropped.
    if (pending.walk != m_walk)
        return;
    // A body that does not parse adds no entry but does not end the walk; only a failed reply ends
    // it in rebuild().
    const std::optional<PortMappingEntry> entry = UpstreamAnswers::portMapping(body, now());
    if (entry)
        m_entries.append(*entry);
}

void UPnPClient::subscriptionReceived(QNetworkReply *reply, bool failed, const Pending &pending)
{
    if (!failed) {
        m_subscribed = true;
        // The SID is kept so that subscribe() renews with it instead of sending CALLBACK and NT.
        m_sid = QString::fromLatin1(reply->rawHeader("SID"));
        // The renewal delay comes from the granted TIMEOUT header; the renewal timer then calls
        // subscribe().
        m_renewalTimer.start(m_tuning.milliseconds(UpstreamAnswers::renewalSeconds(reply->rawHeader("TIMEOUT"))));
        setStatus(Connected);
        return;
    }
    setStatus(Disconnected);
    // A failed renewal clears m_subscribed, so the immediate subscribe() sends a fresh CALLBACK
    // and NT instead of the old SID.
    if (pending.renewal) {
        m_subscribed = false;
        subscribe();
        return;
    }
    // A failed first subscription leaves the client without events: with m_subscribed false,
    // portChange() schedules a walk after each successful change, and the external address is
    // asked for again to regain Connected.
    m_monitor.close();
    requestExternalAddress();
}

// Aborts what has waited 5 seconds or more, then waits for the next such moment.
void UPnPClient::managerTimeout()
{
    // Replies whose sentAt lies too far behind now() are aborted; a positive result times the next
    // pass, otherwise the default reply period is used.
    const qint64 smallest = ReplyGuard::abortLateReplies(m_pending, now(),
                                                         [](const auto &pending) { return pending.sentAt; });
    if (m_running)
        m_replyTimer.start(m_tuning.milliseconds(smallest > 0 ? smallest : UPnP::kReplySeconds));
}

void UPnPClient::monitorChanged()
{
    if (!m_running)
        return;
    const UPnPMonitor::Values values = m_monitor.values();
    setRemoteAddress(PortMappingEntry::addressFromText(values.externalIPAddress));
    // After an event, the walk length is the router's own PortMappingNumberOfEntries.
    scheduleRebuild(values.portMappingNumberOfEntries);
}

quint32 UPnPClient::now() const
{
    // Without an UpTime every timestamp is 0.
    return m_upTime ? m_upTime->seconds() : 0;
}

void UPnPClient::setStatus(Status status)
{
    // Each setter emits only on a real change, so repeated Disconnected or equal values stay
    // silent.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void UPnPClient::setRemoteAddress(const QHostAddress &address)
{
    if (m_remoteAddress == address)
        return;
    m_remoteAddress = address;
    emit remoteAddressChanged();
}

void UPnPClient::setServerName(const QString &name)
{
    if (m_serverName == name)
        return;
    m_serverName = name;
    emit serverNameChanged();
}

void UPnPClient::clearEntries()
{
    // Emits only when entries were actually removed.
    if (m_entries.isEmpty())
        return;
    m_entries.clear();
    emit controlEntriesChanged();
}
