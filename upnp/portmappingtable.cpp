// SPDX-License-Identifier: GPL-3.0-or-later
// PortMappingTable: the gateway's port mappings, their rules, static mappings and upstream mirrors.
#include "upnp/portmappingtable.h"

#include "app/uptime.h"
#include "engine/arptable.h"
#include "engine/natservice.h"
#include "engine/porttable.h"
#include "upnp/upnpclient.h"
#include "upnp/upnperrors.h"
#include "upnp/upnpprotocol.h"

#include <QtEndian>

namespace {

// The IPv4 address in host order; 0 for a null or non-IPv4 address.
quint32 hostOrder(const QHostAddress &address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? value : 0;
}

bool isUnset(const QHostAddress &address)
{
    return address.isNull() || hostOrder(address) == 0;
}

} // namespace

// Any of the four may be null: no client skips mirroring, no ARP table fails every user check, no
// translator skips static mappings, and no clock reads uptime as 0.
PortMappingTable::PortMappingTable(UPnPClient *client, ARPTable *users, NATService *translator, UpTime *clock,
                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_users(users)
    , m_translator(translator)
    , m_clock(clock)
{
}

int PortMappingTable::add(PortMappingEntry request, quint32 leaseDuration, const QHostAddress &requester)
{
    if (request.externalPort == 0)
        return UPnPErrors::WildCardNotPermittedInExtPort;
    if (isUnset(request.internalClient))
        request.internalClient = requester;
    if (!requester.isNull() && request.internalClient != requester)
        return UPnPErrors::ConflictInMappingEntry;
    // Checked after the fill-in, so a device that leaves the client empty must itself be a
    // connected user.
    if (!isUser(request.internalClient) || request.internalPort == 0)
        return UPnPErrors::ActionFailed;
    const int held = indexOfPort(request.externalPort, request.protocol);
    if (held >= 0 && m_entries.at(held).internalClient != request.internalClient)
        return UPnPErrors::ConflictInMappingEntry;
    if (request.description.isEmpty())
        request.description = QString::number(request.externalPort) + QLatin1Char(' ')
            + PortMappingEntry::protocolText(request.protocol);

    // Only clear() raises m_generation, so a value that differs after mirror() means a clear ran
    // while the router was being asked.
    const quint64 generation = m_generation;
    const int mirrored = mirror(request, leaseDuration);
    if (mirrored != 0)
        return mirrored;
    if (generation != m_generation) {
        unmirror(request);
        return UPnPErrors::ActionFailed;
    }
    // Computed after the router answered, so the lease counts from now; a lease of 0 keeps expiry
    // 0.
    request.expiry = PortMappingEntry::expiryFor(leaseDuration, now());

    // Looked for again: the table may have changed while the router answered.
    const int index = indexOfPort(request.externalPort, request.protocol);
    if (index >= 0) {
        if (m_entries.at(index).internalClient != request.internalClient)
            return UPnPErrors::ConflictInMappingEntry;
        // Internal client, external port and protocol already match, so update() changes the rest;
        // countChanged is not emitted because the count is unchanged.
        update(index, request);
        emit entriesChanged();
        return 0;
    }
    // A disabled mapping is listed and mirrored but gets no static mapping.
    if (request.enabled)
        addStatic(request);
    m_entries.append(request);
    emit entriesChanged();
    emit countChanged();
    return 0;
}

void PortMappingTable::update(int index, const PortMappingEntry &entry)
{
    // The static mapping is built from internal client and port, remote host and external port.
    // Here only remote host and internal port can differ, so it is rebuilt only when they or the
    // enabled flag change, and the old one is withdrawn while stored still holds the old values.
    PortMappingEntry &stored = m_entries[index];
    if (stored.remoteHost != entry.remoteHost || stored.internalPort != entry.internalPort
        || stored.enabled != entry.enabled) {
        if (stored.enabled)
            withdrawStatic(stored);
        if (entry.enabled)
            addStatic(entry);
    }
    stored.remoteHost = entry.remoteHost;
    stored.internalPort = entry.internalPort;
    stored.enabled = entry.enabled;
    stored.description = entry.description;
    stored.expiry = entry.expiry;
}

int PortMappingTable::remove(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol,
                             const QHostAddress &requester)
{
    const int index = indexOf(remoteHost, externalPort, protocol);
    if (index < 0)
        return UPnPErrors::NoSuchEntryInArray;
    // A null requester may delete any mapping; a device may delete only one whose internal client
    // it is.
    if (!requester.isNull() && m_entries.at(index).internalClient != requester)
        return UPnPErrors::ActionNotAuthorized;
    unmirror(m_entries.at(index));
    // Looked for again: the mapping may have gone while the router answered.
    const int still = indexOf(remoteHost, externalPort, protocol);
    if (still >= 0) {
        erase(still);
        emit entriesChanged();
        emit countChanged();
    }
    return 0;
}

std::optional<qint64> PortMappingTable::sweep()
{
    const quint32 current = now();
    std::optional<qint64> nearest;
    bool removed = false;
    for (int i = 0; i < m_entries.size();) {
        const PortMappingEntry &entry = m_entries.at(i);
        if (entry.expiry != 0) {
            const qint64 left = entry.secondsLeft(current);
            // i is not advanced after erase(), since takeAt() moves the next entry to i, and entry
            // is not read again once its element is gone.
            if (left <= 0) {
                erase(i);
                removed = true;
                continue;
            }
            // Example: leases with 30 and 5 seconds left plus one without expiry give 5; with no
            // leased mapping the result is empty.
            nearest = nearest ? qMin(*nearest, left) : left;
        }
        if (entry.enabled)
            addStatic(entry); // again, in case the translation let it lapse
        ++i;
    }
    if (removed) {
        emit entriesChanged();
        emit countChanged();
    }
    return nearest;
}

void PortMappingTable::clear()
{
    // Raised first, so an add() still waiting in mirror() sees the clear when it resumes.
    ++m_generation;
    while (!m_entries.isEmpty()) {
        const PortMappingEntry entry = m_entries.takeFirst();
        if (entry.enabled)
            withdrawStatic(entry);
        unmirror(entry);
    }
    emit entriesChanged();
}

int PortMappingTable::indexOf(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol) const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).names(remoteHost, externalPort, protocol))
            return i;
    return -1;
}

int PortMappingTable::indexOfPort(quint16 externalPort, quint8 protocol) const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).externalPort == externalPort && m_entries.at(i).protocol == protocol)
            return i;
    return -1;
}

bool PortMappingTable::isUser(const QHostAddress &address) const
{
    const quint32 host = hostOrder(address);
    // The ARP table's users are looked up by the network-order value, hence qToBigEndian on the
    // host-order address.
    return host != 0 && m_users && m_users->users().contains(qToBigEndian(host));
}

int PortMappingTable::mirror(const PortMappingEntry &entry, quint32 leaseDuration)
{
    if (!m_client || !m_client->isConnected())
        return 0;
    return m_client->addPort(entry.remoteHost, entry.externalPort, entry.protocol, entry.externalPort,
                             m_internetAddress, entry.enabled,
                             QStringLiteral("Tarnwick (") + entry.description + QLatin1Char(')'), leaseDuration);
}

void PortMappingTable::unmirror(const PortMappingEntry &entry)
{
    if (m_client && m_client->isConnected())
        m_client->removePort(entry.remoteHost, entry.externalPort, entry.protocol);
}

void PortMappingTable::addStatic(const PortMappingEntry &entry)
{
    if (!m_translator)
        return;
    PortTable *table = entry.protocol == UPnP::kProtocolTcp ? m_translator->tcpTable() : m_translator->udpTable();
    table->addStaticMapping(hostOrder(entry.internalClient), entry.internalPort, hostOrder(entry.remoteHost),
                            entry.externalPort);
}

void PortMappingTable::withdrawStatic(const PortMappingEntry &entry)
{
    if (!m_translator)
        return;
    PortTable *table = entry.protocol == UPnP::kProtocolTcp ? m_translator->tcpTable() : m_translator->udpTable();
    // The key's fields are in network byte order, whereas addStaticMapping() above is given
    // host-order values.
    PortKey key;
    key.privateAddress = qToBigEndian(hostOrder(entry.internalClient));
    key.privatePort = qToBigEndian(entry.internalPort);
    key.remoteAddress = qToBigEndian(hostOrder(entry.remoteHost));
    key.remotePort = 0;
    key.staticPort = qToBigEndian(entry.externalPort);
    table->removeMapping(key);
}

void PortMappingTable::erase(int index)
{
    // erase() leaves the mirror alone: remove() unmirrors before calling it, and sweep() does not
    // unmirror.
    const PortMappingEntry entry = m_entries.takeAt(index);
    if (entry.enabled)
        withdrawStatic(entry);
}

quint32 PortMappingTable::now() const
{
    // Without a clock every reading is 0, so a lease of 3600 gives expiry 3600 and the sweep
    // measures against 0.
    return m_clock ? m_clock->seconds() : 0;
}
