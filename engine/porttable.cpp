// SPDX-License-Identifier: GPL-3.0-or-later
// PortTable: the TCP or UDP translation table of router mode, with its state machine.
#include "engine/porttable.h"

#include "app/uptime.h"
#include "engine/wire.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

// External ports come from 10000 through 65535; choosePort wraps its search inside this range and
// never hands out a port below it.
constexpr quint16 kFirstExternalPort = 10000;
constexpr int kExternalPortCount = 65536 - kFirstExternalPort; // 55536
// Any bit but SYN: such a segment never creates a mapping.
constexpr quint8 kNotBareSyn = quint8(~Wire::kTCPSyn);
constexpr quint8 kFinAck = Wire::kTCPFin | Wire::kTCPAck;

bool hasFin(quint8 flags)
{
    return flags & Wire::kTCPFin;
}

// Tests run in order and the first match wins, so RST overrides every state. Flags compared with
// == must be exactly that set: ACK with PSH is not a bare ACK and leaves SynOut unchanged.
quint8 outboundState(const PortEntry &entry, quint8 flags)
{
    const quint8 state = entry.state;
    if (flags & Wire::kTCPRst)
        return PortState::Reset;
    if (flags == Wire::kTCPSyn)
        return PortState::SynOut;
    if (flags == Wire::kTCPAck && state == PortState::SynOut)
        return PortState::Established;
    // A FIN from the client only moves a mapping that is SynIn or Established; in any other state
    // except FinIn the FIN leaves the state as it was.
    if (hasFin(flags) && (state == PortState::SynIn || state == PortState::Established))
        return PortState::FinOut;
    if (hasFin(flags) && state == PortState::FinIn)
        return PortState::FinInFinOut;
    // A mapping made from a static one starts Unanswered; the client's first packet back on it
    // counts as the answer.
    if (entry.origin == MappingOrigin::Inbound && state == PortState::Unanswered)
        return PortState::Established;
    return state;
}

// The inbound counterpart of outboundState: again the first matching test wins and RST beats
// everything.
quint8 inboundState(const PortEntry &entry, quint8 flags)
{
    const quint8 state = entry.state;
    if (flags & Wire::kTCPRst)
        return PortState::Reset;
    if (flags == Wire::kTCPSyn)
        return PortState::SynIn;
    if (state == PortState::SynIn && flags == Wire::kTCPAck)
        return PortState::Established;
    if (state == PortState::Established && hasFin(flags))
        return PortState::FinIn;
    // After the client's FIN, a bare ACK only acknowledges it, FIN with ACK acknowledges it and
    // closes the remote side too, and a bare FIN means both sides closed at once.
    if (state == PortState::FinOut) {
        if (flags == Wire::kTCPAck)
            return PortState::FinOutAcked;
        if (flags == kFinAck)
            return PortState::Closed;
        if (flags == Wire::kTCPFin)
            return PortState::FinOutFinIn;
    }
    if (state == PortState::FinOutAcked && hasFin(flags))
        return PortState::Closed;
    if (state == PortState::FinOutFinIn && flags == Wire::kTCPAck)
        return PortState::Closed;
    if (state == PortState::FinInFinOut && flags == Wire::kTCPAck)
        return PortState::Reset;
    // A client-created UDP mapping, or one made by a flagless TCP segment, becomes Established
    // once anything comes back from the remote.
    if (entry.origin == MappingOrigin::Outbound && state == PortState::Unanswered)
        return PortState::Established;
    return state;
}

// addStaticMapping never sets remotePort, so every static key is a wildcard; outbound and derived
// keys always have both values nonzero, because their creators refuse zeros.
bool isWildcard(const PortKey &key)
{
    return key.remoteAddress == 0 || key.remotePort == 0;
}

quint64 randomSeed()
{
    return QRandomGenerator::system()->generate64();
}

} // namespace

// Each hash table takes its own seed from the system generator, so bucket placement differs
// between tables and between runs.
PortTable::PortTable(UpTime *clock)
    : m_clock(clock)
    , m_entries(quint32(randomSeed()))
    , m_clientShares(quint32(randomSeed()))
{
}

quint32 PortTable::AddressHash::operator()(quint32 address, quint32 seed) const
{
    return NatHash::fold(NatHash::mix(quint64(address) ^ seed));
}

// Packs 16 + 32 + 16 bits without overlap, so the slot is exactly the triple (external port,
// remote address, remote port). The reverse index stores only positions into m_entries; slotAt
// recomputes a position's slot from its entry, which findRemote uses to compare.
quint64 PortTable::remoteSlot(quint16 externalPort, quint32 remoteAddress, quint16 remotePort)
{
    return quint64(externalPort) << 48 | quint64(remoteAddress) << 16 | remotePort;
}

quint64 PortTable::remoteSlotOf(const Mappings::Item &item)
{
    return remoteSlot(item.value.externalPort, item.key.remoteAddress, item.key.remotePort);
}

quint64 PortTable::slotAt(quint32 position) const
{
    return remoteSlotOf(m_entries.at(int(position)));
}

int PortTable::findRemote(quint64 slot) const
{
    return m_byRemote.find(slot, [this](quint32 position) { return slotAt(position); });
}

// Without a clock every time reads 0: lastSeen stays 0 and purge compares each idle limit against
// 0.
quint32 PortTable::now() const
{
    return m_clock ? m_clock->seconds() : 0;
}

std::optional<quint16> PortTable::translateOutbound(quint32 privateAddress, quint16 privatePort,
                                                    quint32 remoteAddress, quint16 remotePort,
                                                    quint32 length, quint8 flags)
{
    const PortKey key = dynamicPortKey(privateAddress, privatePort, remoteAddress, remotePort);

    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 seconds = now();
    // A packet on a known flow only updates the state, the counters and the time; the external
    // port stays the same.
    if (PortEntry *found = m_entries.find(key)) {
        PortEntry &entry = *found;
        entry.state = outboundState(entry, flags);
        entry.bytesOut += length;
        ++entry.packetsOut;
        entry.lastSeen = seconds;
        return entry.externalPort;
    }
    // Creation is refused for any flags other than a bare SYN or zero, for a zero remote address
    // or port, which would make a wildcard key, and for a client at its outbound limit.
    if ((flags & kNotBareSyn) || remoteAddress == 0 || remotePort == 0 || !mayCreate(privateAddress, MappingOrigin::Outbound))
        return std::nullopt;
    const std::optional<quint16> port = choosePort(key);
    if (!port)
        return std::nullopt;

    PortEntry entry;
    entry.externalPort = *port;
    entry.lastSeen = seconds;
    entry.origin = MappingOrigin::Outbound;
    // A bare SYN starts in SynOut; flags of zero start as Unanswered until the remote replies.
    entry.state = flags == Wire::kTCPSyn ? PortState::SynOut : PortState::Unanswered;
    entry.bytesOut = length;
    entry.packetsOut = 1;
    insertMapping(key, entry);
    return port;
}

void PortTable::prefetchOutbound(quint32 privateAddress, quint16 privatePort, quint32 remoteAddress,
                                 quint16 remotePort) const
{
    m_entries.prefetch(dynamicPortKey(privateAddress, privatePort, remoteAddress, remotePort));
}

void PortTable::prefetchInbound(quint16 externalPort, quint32 remoteAddress, quint16 remotePort) const
{
    m_byRemote.prefetch(remoteSlot(externalPort, remoteAddress, remotePort));
}

// Tries the client's own port first when it lies in the range. Example: private port 50000 gives
// base 40000, so the first candidate is 50000, and the search wraps to 10000 at i = 15536. Private
// port 80 gives base 0 and starts at 10000. A port only has to be free for this remote endpoint,
// so one external port serves many remotes. The result is empty only when all 55536 ports already
// serve it.
std::optional<quint16> PortTable::choosePort(const PortKey &key) const
{
    const int privatePort = qFromBigEndian(key.privatePort);
    const int base = privatePort >= kFirstExternalPort ? privatePort - kFirstExternalPort : 0;
    for (int i = 0; i < kExternalPortCount; ++i) {
        const quint16 candidate = quint16((i + base) % kExternalPortCount + kFirstExternalPort);
        if (!portServes(candidate, key.remoteAddress, key.remotePort))
            return candidate;
    }
    return std::nullopt;
}

// Whether the port already serves the remote endpoint, or the endpoint it is one with on
// the wire.
bool PortTable::portServes(quint16 port, quint32 remoteAddress, quint16 remotePort) const
{
    if (findRemote(remoteSlot(port, remoteAddress, remotePort)) >= 0)
        return true;
    if (m_aliasAddress == 0)
        return false;
    // Two endpoints set as aliases count as one: a port that serves either of them cannot be
    // handed out for the other.
    if (remoteAddress == m_aliasAddress && remotePort == m_aliasPort)
        return findRemote(remoteSlot(port, m_aliasedAddress, m_aliasedPort)) >= 0;
    if (remoteAddress == m_aliasedAddress && remotePort == m_aliasedPort)
        return findRemote(remoteSlot(port, m_aliasAddress, m_aliasPort)) >= 0;
    return false;
}

// When either address is zero, all four fields are cleared, and portServes then skips the alias
// checks.
void PortTable::setRemoteAlias(quint32 aliasAddress, quint16 aliasPort, quint32 address,
                               quint16 port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool set = aliasAddress != 0 && address != 0;
    m_aliasAddress = set ? aliasAddress : 0;
    m_aliasPort = set ? aliasPort : 0;
    m_aliasedAddress = set ? address : 0;
    m_aliasedPort = set ? port : 0;
}

std::optional<PortKey> PortTable::translateInbound(quint16 externalPort, quint32 remoteAddress,
                                                   quint16 remotePort, quint32 length,
                                                   quint8 flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A hit returns the private endpoint's key, which the caller uses to rewrite the destination;
    // state and counters are updated under the same lock.
    const int position = findRemote(remoteSlot(externalPort, remoteAddress, remotePort));
    if (position >= 0) {
        Mappings::Item &item = m_entries.at(position);
        PortEntry &entry = item.value;
        entry.state = inboundState(entry, flags);
        entry.bytesIn += length;
        ++entry.packetsIn;
        entry.lastSeen = now();
        return item.key;
    }
    // An unknown flow is considered only for a bare SYN or flags of zero, and only through a
    // matching static mapping.
    if (flags & kNotBareSyn)
        return std::nullopt;
    return deriveFromWildcard(externalPort, remoteAddress, remotePort, length, flags);
}

std::optional<quint16> PortTable::findOutbound(quint32 privateAddress, quint16 privatePort,
                                               quint32 remoteAddress, quint16 remotePort) const
{
    const PortKey key = dynamicPortKey(privateAddress, privatePort, remoteAddress, remotePort);
    std::lock_guard<std::mutex> lock(m_mutex);
    const PortEntry *found = m_entries.find(key);
    return found ? std::optional<quint16>(found->externalPort) : std::nullopt;
}

std::optional<PortKey> PortTable::findInbound(quint16 externalPort, quint32 remoteAddress,
                                              quint16 remotePort) const
{
    if (remoteAddress == 0 || remotePort == 0)
        return std::nullopt; // would name a static mapping's shared slot
    std::lock_guard<std::mutex> lock(m_mutex);
    const int position = findRemote(remoteSlot(externalPort, remoteAddress, remotePort));
    return position >= 0 ? std::optional<PortKey>(m_entries.at(position).key) : std::nullopt;
}

// Only a key with staticPort set claims the port; wildcard lists hold only static mappings, since
// they are the only wildcard keys.
bool PortTable::claimsPort(quint16 externalPort) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto wildcards = m_wildcards.constFind(externalPort);
    if (wildcards == m_wildcards.constEnd())
        return false;
    return std::any_of(wildcards->cbegin(), wildcards->cend(),
                       [](const PortKey &key) { return key.staticPort != 0; });
}

std::optional<PortKey> PortTable::deriveFromWildcard(quint16 externalPort, quint32 remoteAddress,
                                                     quint16 remotePort, quint32 length,
                                                     quint8 flags)
{
    if (remoteAddress == 0 || remotePort == 0)
        return std::nullopt;
    const auto wildcards = m_wildcards.constFind(externalPort);
    if (wildcards == m_wildcards.constEnd())
        return std::nullopt;
    std::optional<PortKey> candidate;
    // Every match overwrites candidate, so when several static mappings fit, the one added last to
    // the list wins.
    for (const PortKey &key : *wildcards) {
        if ((key.remoteAddress == 0 || key.remoteAddress == remoteAddress)
            && (key.remotePort == 0 || key.remotePort == remotePort))
            candidate = key;
    }
    if (!candidate)
        return std::nullopt;

    // The derived key names the real remote and clears staticPort, so it is not a wildcard and
    // never equals the static key it came from.
    PortKey derived = *candidate;
    derived.remoteAddress = remoteAddress;
    derived.remotePort = remotePort;
    derived.staticPort = 0;
    // The client already talks to this remote endpoint through another external port:
    // overwriting that mapping would leave its index entry behind, so the packet is left
    // untranslated instead.
    PortEntry *origin = m_entries.find(*candidate);
    // The static mapping's origin decides which per-client limit applies to the new mapping.
    if (!origin || m_entries.contains(derived) || !mayCreate(derived.privateAddress, origin->origin))
        return std::nullopt;

    const quint32 seconds = now();
    // Using the static mapping refreshes its lastSeen, which keeps it from being purged while it
    // is in use.
    origin->lastSeen = seconds;
    PortEntry entry;
    // The derived mapping shares the static mapping's external port and copies its outbound
    // counters; its inbound counters start with this packet.
    entry.externalPort = origin->externalPort;
    entry.origin = origin->origin;
    entry.bytesOut = origin->bytesOut;
    entry.packetsOut = origin->packetsOut;
    entry.bytesIn = length;
    entry.packetsIn = 1;
    entry.lastSeen = seconds;
    entry.state = flags == Wire::kTCPSyn ? PortState::SynIn : PortState::Unanswered;
    insertMapping(derived, entry); // `origin` is not valid after this
    return derived;
}

// Takes host-order values and stores them in network order so that they compare with frame fields.
// remotePort stays 0, so the mapping is always a wildcard, and a remoteAddress of 0 accepts any
// remote. Adding a duplicate returns true without a change; zero private address, private port or
// external port returns false.
bool PortTable::addStaticMapping(quint32 privateAddress, quint16 privatePort,
                                 quint32 remoteAddress, quint16 externalPort)
{
    if (privateAddress == 0 || privatePort == 0 || externalPort == 0)
        return false;
    PortKey key;
    key.privateAddress = qToBigEndian(privateAddress);
    key.privatePort = qToBigEndian(privatePort);
    key.remoteAddress = qToBigEndian(remoteAddress);
    key.staticPort = qToBigEndian(externalPort);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.contains(key))
        return true;
    PortEntry entry;
    entry.externalPort = externalPort;
    entry.state = PortState::Static;
    entry.origin = MappingOrigin::Inbound;
    entry.lastSeen = now();
    insertMapping(key, entry);
    return true;
}

bool PortTable::removeMapping(const PortKey &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int position = m_entries.indexOf(key);
    if (position < 0)
        return false;
    removeAt(position);
    return true;
}

void PortTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_byRemote.clear();
    m_wildcards.clear();
    m_clientShares.clear();
}

// For each mapping, remaining = idle limit + lastSeen - now, in qint64 so it cannot wrap. Example:
// limit 60, lastSeen 100, now 130 gives 30 and the mapping is kept; at now 160 it gives 0 and the
// mapping is removed. The return value is the smallest remaining time of the kept mappings, or 0
// when none are left.
quint32 PortTable::purge(
    const std::function<quint32(const PortKey &, const PortEntry &)> &idleSeconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 seconds = now();
    qint64 smallest = 0;
    // Removing a mapping moves the last one into its position, which is looked at next.
    for (int position = 0; position < m_entries.size();) {
        const Mappings::Item &item = m_entries.at(position);
        const qint64 remaining = qint64(idleSeconds(item.key, item.value)) + item.value.lastSeen - seconds;
        if (remaining <= 0) {
            removeAt(position);
            continue;
        }
        if (smallest == 0 || remaining < smallest)
            smallest = remaining;
        ++position;
    }
    return quint32(std::min<qint64>(smallest, std::numeric_limits<quint32>::max()));
}

// A new key whose reverse slot is taken already can only be a static mapping (outbound
// mappings get a port whose slot is free, derived ones a slot that had no mapping): it
// waits in the wildcard list behind the one that holds the slot.
void PortTable::insertMapping(const PortKey &key, const PortEntry &entry)
{
    const quint64 slot = remoteSlot(entry.externalPort, key.remoteAddress, key.remotePort);
    // Checked before the insert, while the positions that findRemote reads through slotAt still
    // describe the table as it was.
    const bool slotFree = findRemote(slot) < 0;
    const int position = m_entries.insert(key, entry);
    if (slotFree)
        m_byRemote.insert(slot, position);
    // Wildcard mappings are not counted in a client's share. Their order in the list decides which
    // one takes over a shared slot.
    if (isWildcard(key))
        m_wildcards[entry.externalPort].append(key);
    else
        countShare(key.privateAddress, entry.origin, 1);
}

// The order matters: the share is uncounted and the slot index is cleared while the entry is still
// at `position`. Only then is the entry erased.
void PortTable::removeAt(int position)
{
    const PortKey key = m_entries.at(position).key;
    const quint16 externalPort = m_entries.at(position).value.externalPort;
    if (!isWildcard(key))
        countShare(key.privateAddress, m_entries.at(position).value.origin, -1);
    const quint64 slot = remoteSlot(externalPort, key.remoteAddress, key.remotePort);
    // held is true only when this position was the one the slot named, and not a static mapping
    // waiting behind it.
    const bool held = m_byRemote.erase(slot, position);
    if (isWildcard(key)) {
        const auto wildcards = m_wildcards.find(externalPort);
        if (wildcards != m_wildcards.end()) {
            for (int i = wildcards->size() - 1; i >= 0; --i) {
                if (wildcards->at(i) == key)
                    wildcards->remove(i);
            }
            if (wildcards->isEmpty())
                m_wildcards.erase(wildcards);
        }
    }
    // eraseAt moves the last entry into the freed position and returns that entry's old position,
    // or a negative value. retarget points its index entry at the new position.
    const int moved = m_entries.eraseAt(position);
    if (moved >= 0)
        m_byRemote.retarget(slotAt(quint32(position)), moved, position);
    // This runs after the erase, so the positions indexNextSharing looks up are already the final
    // ones.
    if (held && isWildcard(key))
        indexNextSharing(externalPort, slot);
}

// The static mapping added next after the removed one under the same reverse slot takes it.
void PortTable::indexNextSharing(quint16 externalPort, quint64 slot)
{
    const auto wildcards = m_wildcards.constFind(externalPort);
    if (wildcards == m_wildcards.constEnd())
        return;
    for (const PortKey &key : *wildcards) {
        if (remoteSlot(externalPort, key.remoteAddress, key.remotePort) != slot)
            continue;
        const int position = m_entries.indexOf(key);
        if (position >= 0)
            m_byRemote.insert(slot, position);
        return;
    }
}

// A client with no share record has no counted mappings and may create one. Inbound and outbound
// mappings are limited separately.
bool PortTable::mayCreate(quint32 privateAddress, quint8 origin) const
{
    const ClientShare *share = m_clientShares.find(privateAddress);
    if (!share)
        return true;
    return origin == MappingOrigin::Inbound ? share->inbound < kMaxInboundPerClient
                                             : share->outbound < kMaxMappingsPerClient;
}

// A record is only created for an increment and is erased once both counts reach zero. That is why
// sharesConsistent can compare table sizes.
void PortTable::countShare(quint32 privateAddress, quint8 origin, int delta)
{
    int position = m_clientShares.indexOf(privateAddress);
    if (position < 0 && delta > 0)
        position = m_clientShares.insert(privateAddress, ClientShare());
    if (position < 0)
        return;
    ClientShare &share = m_clientShares.at(position).value;
    (origin == MappingOrigin::Inbound ? share.inbound : share.outbound) += delta;
    if (share.inbound <= 0 && share.outbound <= 0)
        m_clientShares.eraseAt(position);
}

// The counts are what a recount of the mappings gives.
bool PortTable::sharesConsistent() const
{
    QHash<quint32, QPair<int, int>> clients;
    for (const Mappings::Item &item : m_entries) {
        if (isWildcard(item.key))
            continue;
        QPair<int, int> &client = clients[item.key.privateAddress];
        // first counts outbound mappings and second counts inbound ones, matching the pair built
        // from ClientShare below.
        ++(item.value.origin == MappingOrigin::Inbound ? client.second : client.first);
    }
    if (clients.size() != m_clientShares.size())
        return false;
    for (const ClientShares::Item &item : m_clientShares)
        if (clients.value(item.key) != qMakePair(item.value.outbound, item.value.inbound))
            return false;
    return m_clientShares.isConsistent();
}

std::optional<PortEntry> PortTable::entry(const PortKey &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.value(key);
}

QHash<PortKey, PortEntry> PortTable::mappings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.toHash();
}

// A linear scan over every mapping, static and derived alike, that uses the port.
QVector<PortKey> PortTable::keysForPort(quint16 externalPort) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<PortKey> keys;
    for (const Mappings::Item &item : m_entries) {
        if (item.value.externalPort == externalPort)
            keys.append(item.key);
    }
    return keys;
}

int PortTable::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

bool PortTable::isConsistent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_entries.isConsistent())
        return false;
    // The index's own check runs first; the loop below then checks that every entry can be reached
    // through its slot.
    if (!m_byRemote.isConsistent(m_entries.size(), [this](quint32 position) { return slotAt(position); }))
        return false;
    // Every mapping is found through its reverse slot: itself, or a static mapping that
    // shares the slot and was added before it.
    for (int position = 0; position < m_entries.size(); ++position) {
        const Mappings::Item &item = m_entries.at(position);
        const int found = findRemote(remoteSlotOf(item));
        if (found < 0)
            return false;
        // Only a wildcard may be found through another wildcard that shares its slot; a dynamic
        // mapping must name its own slot.
        if (found != position && !(isWildcard(item.key) && isWildcard(m_entries.at(found).key)))
            return false;
    }
    return wildcardsConsistent() && sharesConsistent();
}

// Each wildcard list holds mappings of its port with remote address or port 0, each once,
// and the first one of each reverse slot in the list is the one that slot names.
bool PortTable::wildcardsConsistent() const
{
    int wildcards = 0;
    for (auto it = m_wildcards.constBegin(); it != m_wildcards.constEnd(); ++it) {
        QVector<quint64> slotsSeen;
        for (const PortKey &key : it.value()) {
            const PortEntry *found = m_entries.find(key);
            if (!found || found->externalPort != it.key() || !isWildcard(key))
                return false;
            const quint64 slot = remoteSlot(it.key(), key.remoteAddress, key.remotePort);
            // The first key of a slot in the list must be the one the index names, and no later
            // key may be.
            const bool first = !slotsSeen.contains(slot);
            const int named = findRemote(slot);
            if (first != (named >= 0 && m_entries.at(named).key == key))
                return false;
            slotsSeen.append(slot);
            ++wildcards;
        }
    }
    // The list total must equal the number of wildcard entries in the table, so no static mapping
    // is missing from the lists.
    int expectedWildcards = 0;
    for (const Mappings::Item &item : m_entries)
        expectedWildcards += isWildcard(item.key);
    return wildcards == expectedWildcards;
}
