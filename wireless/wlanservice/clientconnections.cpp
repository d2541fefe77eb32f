// SPDX-License-Identifier: GPL-3.0-or-later
// ClientConnections: connect, disconnect and the daemon's reports of them.
#include "wireless/wlanservice/clientconnections.h"

#include "wireless/wlanservice/availablenetworks.h"
#include "wireless/wlanservice/wlanprofile.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QDir>

#include <cstring>

namespace {

// Keeps one connection record per interface name and turns connect and disconnect requests and the
// daemon's events into ACM notifications on the queue. connect() selects a stored network or adds
// a temporary one marked with kTemporaryMark, and lists the other enabled networks so restore()
// can enable them again. It then reports CONNECTION_START. handleEvent() and checkPending() end a
// pending attempt with CONNECTION_COMPLETE. connect(), disconnect(), temporaryNetworks(),
// handleEvent(), interfaceGone() and checkPending() hold m_lock, and restore(), notify() and
// fail() run under it. Each step opens a new WpaClient on the interface's socket.
void fillSsid(WlanSsid *ssid, const QByteArray &bytes)
{
    // An SSID longer than 32 bytes is cut to its first 32.
    ssid->length = quint32(qMin(bytes.size(), WLAN_MAX_SSID_LENGTH));
    std::memcpy(ssid->bytes, bytes.constData(), ssid->length);
}

// A network of the program's own from a profile document; its id, or -1.
int addTemporaryNetwork(WpaClient &client, const WlanProfile &profile, WlanResult *result)
{
    const std::optional<QList<WlanProfile::Field>> fields = profile.networkFields();
    if (!fields) {
        *result = WLAN_ERROR_BAD_PROFILE;
        return -1;
    }
    const std::optional<int> id = client.addNetwork();
    if (!id) {
        *result = WLAN_ERROR_REFUSED;
        return -1;
    }
    // The id_str mark goes in first. Each field is set only while every earlier setNetwork
    // succeeded, and any failure removes the half-made network again.
    bool ok = client.setNetwork(*id, "id_str", '"' + QByteArray(ClientConnections::kTemporaryMark) + '"');
    for (const WlanProfile::Field &field : *fields)
        ok = ok && client.setNetwork(*id, field.first, field.second);
    if (!ok) {
        client.removeNetwork(*id);
        *result = WLAN_ERROR_BAD_PROFILE;
        return -1;
    }
    return *id;
}

} // namespace

ClientConnections::ClientConnections(const QString &controlDirectory, NotificationQueue *queue)
    : m_directory(controlDirectory)
    , m_queue(queue)
{
}

QString ClientConnections::socketPath(const QByteArray &interfaceName) const
{
    // The control socket carries the interface's own name inside the control directory.
    return QDir(m_directory).filePath(QFile::decodeName(interfaceName));
}

WlanResult ClientConnections::connect(const QByteArray &interfaceName, const WlanConnectionParameters &parameters)
{
    if (!parameters.profile)
        return WLAN_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    WpaClient client(socketPath(interfaceName));
    // A socket that cannot be opened or does not answer PING counts as no such interface.
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    const std::optional<QList<CtrlReplies::NetworkRow>> networks = client.listNetworks();
    const std::optional<QMap<QByteArray, QByteArray>> status = client.status();
    if (!networks || !status)
        return WLAN_ERROR_NO_REPLY;
    Connection &connection = m_connections[interfaceName];
    // A previous attempt is undone before the new one. Its temporary network is removed and the
    // networks it listed are enabled again.
    if (connection.pending || connection.temporary)
        restore(interfaceName, connection);
    Connection next;
    next.record.connectionMode = parameters.connectionMode;
    next.record.bssType = parameters.bssType;
    if (parameters.connectionMode == WLAN_CONNECTION_MODE_PROFILE) {
        const QString name = QString::fromUtf8(parameters.profile);
        // When several stored networks carry the same SSID, the first one in the list is used.
        for (const CtrlReplies::NetworkRow &row : *networks)
            if (AvailableNetworks::profileName(row.ssid) == name && next.networkId < 0)
                next.networkId = row.id;
        if (next.networkId < 0)
            return WLAN_ERROR_NOT_FOUND;
        // Copies at most 255 bytes, so a longer profile name is cut.
        std::strncpy(next.record.profileName, parameters.profile, sizeof next.record.profileName - 1);
        fillSsid(&next.record.ssid, name.toUtf8());
    } else {
        const std::optional<WlanProfile> profile = WlanProfile::parse(parameters.profile);
        if (!profile)
            return WLAN_ERROR_BAD_PROFILE;
        WlanResult result = WLAN_SUCCESS;
        next.networkId = addTemporaryNetwork(client, *profile, &result);
        if (next.networkId < 0)
            return result;
        next.temporary = true;
        std::strncpy(next.record.profileName, profile->name.toUtf8().constData(), sizeof next.record.profileName - 1);
        fillSsid(&next.record.ssid, profile->ssid);
        // Security counts as on for every encryption text except exactly "none".
        next.record.securityEnabled = profile->encryption != QLatin1String("none");
    }
    for (const CtrlReplies::NetworkRow &row : *networks)
        if (row.id != next.networkId && !row.hasFlag("DISABLED"))
            next.reenable << row.id;
    // If the interface is already COMPLETED, selecting another network first tears that link down.
    // handleEvent() then accepts one locally generated disconnect as that teardown rather than a
    // failure.
    next.expectTeardown = status->value(CtrlProtocol::kStateKey) == CtrlProtocol::kStateCompleted;
    if (!client.selectNetwork(next.networkId)) {
        if (next.temporary)
            client.removeNetwork(next.networkId);
        return WLAN_ERROR_REFUSED;
    }
    next.pending = true;
    // The new attempt becomes the interface's record only after the selection succeeded.
    connection = next;
    notify(interfaceName, WLAN_ACM_CONNECTION_START, connection, WLAN_REASON_SUCCESS);
    return WLAN_SUCCESS;
}

WlanResult ClientConnections::disconnect(const QByteArray &interfaceName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    WpaClient client(socketPath(interfaceName));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    // take() drops the record. For an interface without one, the default record is used, with no
    // network and nothing to restore.
    Connection connection = m_connections.take(interfaceName);
    const std::optional<QMap<QByteArray, QByteArray>> status = client.status();
    const bool completed = status && status->value(CtrlProtocol::kStateKey) == CtrlProtocol::kStateCompleted;
    if (connection.temporary) {
        restore(interfaceName, connection); // removing the network ends its connection
    } else if (connection.networkId >= 0) {
        client.disconnect();
        restore(interfaceName, connection);
        client.reconnect();                 // the daemon goes on choosing as the user set it up
    } else if (completed) {
        client.disconnect();
    }
    // The daemon reports only a connection it had; otherwise the disconnection is ours to report.
    if (!completed)
        notify(interfaceName, WLAN_ACM_DISCONNECTED, connection, WLAN_REASON_SUCCESS);
    else
        m_connections[interfaceName].connected = true; // its CTRL-EVENT-DISCONNECTED follows
    return WLAN_SUCCESS;
}

QSet<int> ClientConnections::temporaryNetworks(const QByteArray &interfaceName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    QSet<int> ids;
    const Connection connection = m_connections.value(interfaceName);
    // Only the current record's network can be temporary, since connect() restores any earlier one
    // first.
    if (connection.temporary)
        ids << connection.networkId;
    return ids;
}

void ClientConnections::notify(const QByteArray &interfaceName, quint32 code, const Connection &connection,
                               quint32 reason)
{
    // The reason goes into a copy, so the kept record is not changed.
    WlanConnectionNotification record = connection.record;
    record.reasonCode = reason;
    m_queue->push({WLAN_SOURCE_ACM, code, interfaceName, NotificationQueue::bytesOf(record)});
}

void ClientConnections::restore(const QByteArray &interfaceName, Connection &connection)
{
    WpaClient client(socketPath(interfaceName));
    if (!client.open())
        return;
    // Setting networkId to -1 afterwards makes a second restore() remove and enable nothing.
    if (connection.temporary && connection.networkId >= 0)
        client.removeNetwork(connection.networkId);
    for (const int id : connection.reenable)
        client.enableNetwork(id);
    connection.temporary = false;
    connection.networkId = -1;
    connection.reenable.clear();
}

void ClientConnections::fail(const QByteArray &interfaceName, Connection &connection, quint32 reason)
{
    // pending is cleared first, so later events of this attempt do not report a second failure.
    connection.pending = false;
    restore(interfaceName, connection);
    notify(interfaceName, WLAN_ACM_CONNECTION_COMPLETE, connection, reason);
}

void ClientConnections::handleEvent(const QByteArray &interfaceName, const CtrlEvent &event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Connection &connection = m_connections[interfaceName];
    const QByteArray name = event.name();
    if (const auto connected = ConnectedEvent::parse(event)) {
        // While pending, a CONNECTED event for another id is the old link still finishing. An
        // event without an id (negative) is taken as this attempt's.
        if (connection.pending && connected->id >= 0 && connected->id != connection.networkId)
            return; // still on the network being replaced
        const bool wasPending = connection.pending;
        connection.pending = false;
        connection.connected = true;
        // A connection that was not pending is only marked connected, without a report. Its later
        // disconnect is still reported.
        if (wasPending)
            notify(interfaceName, WLAN_ACM_CONNECTION_COMPLETE, connection, WLAN_REASON_SUCCESS);
    } else if (const auto disconnected = DisconnectedEvent::parse(event)) {
        // One locally generated disconnect during the attempt is swallowed as the expected
        // teardown. Any other disconnect while pending fails the attempt with the daemon's reason.
        if (connection.pending && connection.expectTeardown && disconnected->locallyGenerated) {
            connection.expectTeardown = false;
        } else if (connection.pending) {
            fail(interfaceName, connection, quint32(disconnected->reason));
        } else if (connection.connected) {
            connection.connected = false;
            notify(interfaceName, WLAN_ACM_DISCONNECTED, connection, quint32(disconnected->reason));
        }
        // Kept as the failure reason for a later TEMP-DISABLED of this network. Without an earlier
        // reason, that failure reports kReasonHandshakeTimeout.
        connection.lastReason = disconnected->reason;
    } else if (const auto disabled = TempDisabledEvent::parse(event)) {
        if (connection.pending && disabled->id == connection.networkId)
            fail(interfaceName, connection,
                 quint32(connection.lastReason ? connection.lastReason : CtrlProtocol::kReasonHandshakeTimeout));
    } else if (name == CtrlProtocol::kEventNetworkNotFound) {
        if (connection.pending)
            fail(interfaceName, connection, WLAN_REASON_NETWORK_NOT_AVAILABLE);
    }
}

void ClientConnections::interfaceGone(const QByteArray &interfaceName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // No record means nothing was started or reported here, so nothing is sent.
    if (!m_connections.contains(interfaceName))
        return;
    Connection connection = m_connections.take(interfaceName);
    // The record is dropped without restore(); a pending attempt ends as failed and a connected
    // one as disconnected.
    if (connection.pending)
        notify(interfaceName, WLAN_ACM_CONNECTION_COMPLETE, connection, WLAN_REASON_INTERFACE_REMOVED);
    else if (connection.connected)
        notify(interfaceName, WLAN_ACM_DISCONNECTED, connection, WLAN_REASON_INTERFACE_REMOVED);
}

void ClientConnections::checkPending()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        Connection &connection = it.value();
        if (!connection.pending)
            continue;
        WpaClient client(socketPath(it.key()));
        // An unreachable socket or a missing STATUS skips the entry, which stays pending for the
        // next call.
        const auto status = client.open() ? client.status() : std::nullopt;
        // Catches a completion whose CONNECTED event was missed: STATUS must be COMPLETED with the
        // attempt's id. The contains("id") test matters because toInt() of a missing id gives 0,
        // which would match network 0.
        if (!status || status->value(CtrlProtocol::kStateKey) != CtrlProtocol::kStateCompleted
            || status->value("id").toInt() != connection.networkId || !status->contains("id"))
            continue;
        connection.pending = false;
        connection.connected = true;
        notify(it.key(), WLAN_ACM_CONNECTION_COMPLETE, connection, WLAN_REASON_SUCCESS);
    }
}
