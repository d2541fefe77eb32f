// SPDX-License-Identifier: GPL-3.0-or-later
// Air: bridges, ports and the source address rule of the simulated medium.
#include "tests/radiosim/air.h"

#include "platform/hostnetwork.h"
#include "tests/radiosim/netcommands.h"

#include <QRandomGenerator>

namespace {

// Keeps the simulated medium in one network namespace. Each adapter is a veth pair whose port end
// sits there, each BSS is a bridge there, and joining means enslaving a port to a bridge. join(),
// leave() and close() change a BSS's member list and notify owners and members through AirMember.
// After each change, writeFilters() rebuilds the whole nftables table from every member's port and
// MAC. Port, bridge and uplink names draw their numbers from one counter. Random BSSIDs come out
// unicast and locally administered.
QByteArray randomMac()
{
    QByteArray mac(6, '\0');
    for (char &byte : mac)
        byte = char(QRandomGenerator::global()->bounded(256));
    mac[0] = char((mac.at(0) & 0xfe) | 0x02); // unicast, locally administered
    return mac.toHex(':');
}

} // namespace

Air::Air(const QString &airNamespace)
    : m_namespace(airNamespace)
{
}

Air::~Air()
{
    destroy();
}

bool Air::create()
{
    // m_created is set once the namespace exists, even if writing the filters then fails, so
    // destroy() still deletes it.
    if (!NetCommands::addNamespace(m_namespace))
        return false;
    m_created = true;
    return writeFilters();
}

void Air::destroy()
{
    if (!m_created)
        return;
    // Records are dropped without notifying any member. Deleting the namespace removes the
    // bridges, and the veth pairs with their ports.
    m_bsses.clear();
    NetCommands::deleteNamespace(m_namespace);
    m_created = false;
}

QString Air::nextName(char kind)
{
    return QString(QLatin1Char(kind)) + QString::number(++m_counter);
}

QString Air::addAdapter(const QString &netns, const QString &ifname, const QByteArray &mac)
{
    // The port and the alias share one counter value: if this is the third name drawn, the port is
    // r3 and the alias ends in 3.
    const QString port = nextName('r');
    if (!NetCommands::ip(m_namespace, {"link", "add", port, "type", "veth", "peer", "name", ifname, "netns", netns}))
        return QString();
    const QString alias = QString::fromLatin1(platform::kSimulatedRadioAlias) + QString::number(m_counter);
    const bool ready = NetCommands::ip(netns, {"link", "set", "dev", ifname, "address", QString::fromLatin1(mac)})
        && NetCommands::ip(netns, {"link", "set", "dev", ifname, "alias", alias})
        && NetCommands::ip(netns, {"link", "set", "dev", ifname, "up"});
    // Deleting the port also removes the adapter end, since a veth pair goes as a whole.
    if (!ready) {
        removeAdapter(port);
        return QString();
    }
    return port;
}

void Air::removeAdapter(const QString &port)
{
    NetCommands::ip(m_namespace, {"link", "del", "dev", port});
}

bool Air::addBridge(const QString &bridge)
{
    // With STP and multicast snooping off, a port forwards as soon as it joins, and multicast
    // reaches every member.
    return NetCommands::ip(m_namespace, {"link", "add", bridge, "type", "bridge", "stp_state", "0",
                                         "mcast_snooping", "0"})
        && NetCommands::ip(m_namespace, {"link", "set", "dev", bridge, "up"});
}

bool Air::setPortUp(const QString &port, bool up)
{
    return NetCommands::ip(m_namespace, {"link", "set", "dev", port, up ? "up" : "down"});
}

Air::Bss *Air::addUpstream(const QByteArray &ssid, const Security &security, int signal, int frequency,
                           const QString &uplinkNetns, const QString &uplinkIfname, bool visible)
{
    auto bss = std::make_unique<Bss>();
    // With m_counter at 4, the BSS gets id 5, bridge b5 and uplink u5.
    bss->id = ++m_counter;
    bss->bridge = QStringLiteral("b") + QString::number(bss->id);
    const QString uplink = QStringLiteral("u") + QString::number(bss->id);
    if (!addBridge(bss->bridge)
        || !NetCommands::ip(m_namespace, {"link", "add", uplink, "type", "veth", "peer", "name", uplinkIfname, "netns",
                                          uplinkNetns})
        || !NetCommands::ip(m_namespace, {"link", "set", "dev", uplink, "master", bss->bridge, "up"})
        || !NetCommands::ip(uplinkNetns, {"link", "set", "dev", uplinkIfname, "up"}))
        return nullptr;
    bss->ssid = ssid;
    // Upstream networks get a random BSSID; an access point uses the one its owner passes in.
    bss->bssid = randomMac();
    bss->frequency = frequency;
    bss->signal = signal;
    bss->security = security;
    bss->visible = visible;
    m_bsses.push_back(std::move(bss));
    return m_bsses.back().get();
}

Air::Bss *Air::openAccessPoint(AirMember *owner, const QString &port, const QByteArray &bssid, const QByteArray &ssid,
                               const Security &security, int frequency)
{
    auto bss = std::make_unique<Bss>();
    bss->id = ++m_counter;
    bss->bridge = QStringLiteral("b") + QString::number(bss->id);
    // The access point's port is enslaved and brought up, but it is not a member, so it gets no
    // source rule.
    if (!addBridge(bss->bridge) || !NetCommands::ip(m_namespace, {"link", "set", "dev", port, "master", bss->bridge})
        || !setPortUp(port, true))
        return nullptr;
    bss->ssid = ssid;
    bss->bssid = bssid;
    bss->frequency = frequency;
    bss->security = security;
    bss->owner = owner;
    bss->ownerPort = port;
    m_bsses.push_back(std::move(bss));
    return m_bsses.back().get();
}

Air::Bss *Air::openAdHoc(const QByteArray &ssid, const Security &security, int frequency)
{
    auto bss = std::make_unique<Bss>();
    bss->id = ++m_counter;
    bss->bridge = QStringLiteral("b") + QString::number(bss->id);
    // An ad hoc bridge starts with no ports. inSight() shows it only after its first member joins.
    if (!addBridge(bss->bridge))
        return nullptr;
    bss->ssid = ssid;
    bss->bssid = randomMac();
    bss->frequency = frequency;
    bss->security = security;
    bss->adHoc = true;
    m_bsses.push_back(std::move(bss));
    return m_bsses.back().get();
}

void Air::close(int bssId)
{
    Bss *bss = find(bssId);
    if (!bss)
        return;
    // The members are copied and the list is cleared before any bssLost() call, so a callback that
    // calls leave() for this BSS finds nothing to remove.
    const QList<Bss::Member> members = bss->members;
    bss->members.clear();
    for (const Bss::Member &member : members) {
        NetCommands::ip(m_namespace, {"link", "set", "dev", member.port, "down", "nomaster"});
        member.member->bssLost(bssId);
    }
    writeFilters();
    if (!bss->ownerPort.isEmpty())
        NetCommands::ip(m_namespace, {"link", "set", "dev", bss->ownerPort, "down", "nomaster"});
    NetCommands::ip(m_namespace, {"link", "del", "dev", bss->bridge});
    for (auto it = m_bsses.begin(); it != m_bsses.end(); ++it) {
        if ((*it)->id == bssId) {
            m_bsses.erase(it);
            break;
        }
    }
}

Air::Bss *Air::find(int bssId)
{
    for (const auto &bss : m_bsses)
        if (bss->id == bssId)
            return bss.get();
    return nullptr;
}

Air::Bss *Air::findUpstream(const QByteArray &ssid)
{
    for (const auto &bss : m_bsses)
        if (bss->ssid == ssid && !bss->owner && !bss->adHoc)
            return bss.get();
    return nullptr;
}

QList<const Air::Bss *> Air::inSight(const QString &port) const
{
    QList<const Bss *> seen;
    for (const auto &bss : m_bsses) {
        bool own = false;
        // own is true only for an ad hoc network this port belongs to. An access point or upstream
        // network the port has joined still shows in its scans.
        for (const Bss::Member &member : bss->members)
            own = own || (bss->adHoc && member.port == port);
        if (bss->visible && !own && !(bss->adHoc && bss->members.isEmpty()))
            seen.append(bss.get());
    }
    return seen;
}

bool Air::join(int bssId, AirMember *member, const QString &port, const QByteArray &mac)
{
    Bss *bss = find(bssId);
    if (!bss || !NetCommands::ip(m_namespace, {"link", "set", "dev", port, "master", bss->bridge}))
        return false;
    // The member is listed before the rewrite so that its port gets its source rule.
    bss->members.append({member, port, mac});
    if (!writeFilters())
        return false;
    // In an ad hoc network, every earlier member hears of the newcomer. The first member's port
    // stays down, and the second member joining brings both ports up.
    if (bss->adHoc) {
        for (const Bss::Member &other : bss->members)
            if (other.member != member)
                other.member->peerJoined(mac);
        refreshAdHocCarrier(*bss);
        return true;
    }
    // Infrastructure joins bring the port up at once, then tell the owner if there is one;
    // upstream networks have none.
    if (!setPortUp(port, true))
        return false;
    if (bss->owner)
        bss->owner->peerJoined(mac);
    return true;
}

void Air::leave(int bssId, AirMember *member)
{
    Bss *bss = find(bssId);
    if (!bss)
        return;
    for (int i = 0; i < bss->members.size(); ++i) {
        const Bss::Member gone = bss->members.at(i);
        if (gone.member != member)
            continue;
        bss->members.removeAt(i);
        NetCommands::ip(m_namespace, {"link", "set", "dev", gone.port, "down", "nomaster"});
        writeFilters();
        // The owner and every remaining member hear of the departure.
        if (bss->owner)
            bss->owner->peerLeft(gone.mac);
        for (const Bss::Member &other : bss->members)
            other.member->peerLeft(gone.mac);
        if (bss->adHoc)
            refreshAdHocCarrier(*bss);
        return;
    }
}

// An ad hoc network has a link only between two members or more.
void Air::refreshAdHocCarrier(Bss &bss)
{
    const bool up = bss.members.size() >= 2;
    for (const Bss::Member &member : bss.members)
        setPortUp(member.port, up);
}

bool Air::writeFilters()
{
    QByteArray rules;
    // One rule per member port: frames entering r3 whose source differs from that member's MAC are
    // dropped.
    for (const auto &bss : m_bsses)
        for (const Bss::Member &member : bss->members)
            rules += "    iifname \"" + member.port.toLatin1() + "\" ether saddr != " + member.mac + " drop\n";
    // add then flush makes the table exist and start empty, so one nft run replaces the whole
    // ruleset whether or not the table existed before.
    const QByteArray ruleset = "add table bridge radiosim\n"
                               "flush table bridge radiosim\n"
                               "table bridge radiosim {\n"
                               "  chain ports {\n"
                               "    type filter hook prerouting priority 0; policy accept;\n"
        + rules + "  }\n}\n";
    return NetCommands::nft(m_namespace, ruleset);
}
