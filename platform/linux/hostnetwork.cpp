// SPDX-License-Identifier: GPL-3.0-or-later
// Adapter records from rtnetlink links, sysfs and the resolver configuration.
#include "platform/hostnetwork.h"
#include "platform/linux/drivernames.h"
#include "platform/linux/resolvconf.h"
#include "platform/linux/rtnetlink.h"
#include "platform/systemstore.h"
#include "platform/wifidirect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace platform {

namespace {

// What one RTM_NEWLINK message says about an interface.
struct LinkFacts {
    // Always positive: parseLink drops messages whose ifi_index is zero or negative.
    int index = 0;
    unsigned linkType = 0; // ARPHRD_*
    QString name;
    QString alias;
    QString kind;          // IFLA_INFO_KIND: "veth", "bridge", ...
};

// For example "eth0" and "phy80211" give /sys/class/net/eth0/phy80211. parseLink rejects names
// with '/', so the path stays inside the interface's own directory.
QString sysfsPath(const QString &name, const QString &entry)
{
    return QStringLiteral("/sys/class/net/") + name + QLatin1Char('/') + entry;
}

QString readSysfsLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reads at most 256 bytes of the first line; a missing or unreadable file gives an empty
    // string, which callers treat as "not known".
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

// The packet driver's own TAP devices are its inner workings, not adapters of the host:
// nobody may share a connection through them.
bool isDriverTap(const LinkFacts &link)
{
    // The name prefix alone could match an interface someone else made; tun_flags exists only for
    // TUN/TAP devices, so both must hold.
    return link.name.startsWith(QLatin1String(DriverNames::kTapPrefix))
        && QFileInfo::exists(sysfsPath(link.name, QStringLiteral("tun_flags")));
}

bool isWireless(const LinkFacts &link)
{
    if (link.alias.startsWith(QLatin1String(kSimulatedRadioAlias)))
        return true;
    return QFileInfo::exists(sysfsPath(link.name, QStringLiteral("phy80211")))
        || QFileInfo::exists(sysfsPath(link.name, QStringLiteral("wireless")));
}

int hardwareType(const LinkFacts &link)
{
    switch (link.linkType) {
    case ARPHRD_ETHER:
        // Wired and wireless adapters both report ARPHRD_ETHER, so the alias and the sysfs entries
        // decide between them.
        return isWireless(link) ? kHardwareIeee80211 : kHardwareEthernet;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP:
        return kHardwareIeee80211;
    case ARPHRD_LOOPBACK:
        return kHardwareLoopback;
    case ARPHRD_PPP:
        return kHardwarePpp;
    default:
        return kHardwareOther;
    }
}

// The model of the device behind the interface: a USB product name, else PCI ids.
QString deviceModel(const QString &name)
{
    const QString device = sysfsPath(name, QStringLiteral("device"));
    // The product file is looked up one level above the device link; when it is absent,
    // "vendor:device" from the ids is used, and empty when either id is missing.
    const QString product = readSysfsLine(device + QStringLiteral("/../product"));
    if (!product.isEmpty())
        return product;
    const QString vendorId = readSysfsLine(device + QStringLiteral("/vendor"));
    const QString deviceId = readSysfsLine(device + QStringLiteral("/device"));
    if (!vendorId.isEmpty() && !deviceId.isEmpty())
        return vendorId + QLatin1Char(':') + deviceId;
    return QString();
}

QString description(const LinkFacts &link)
{
    if (!link.alias.isEmpty())
        return link.alias;
    // The driver link resolves to the driver's directory, whose last component is the driver name;
    // interfaces without a device link leave it empty.
    const QString driver = QFileInfo(sysfsPath(link.name, QStringLiteral("device/driver"))).symLinkTarget();
    QStringList parts;
    if (!driver.isEmpty())
        parts << QFileInfo(driver).fileName();
    const QString model = deviceModel(link.name);
    if (!model.isEmpty())
        parts << model;
    // The link kind ("veth", "bridge", ...) is used only when neither driver nor model is known;
    // the interface name is the last fallback, so the result is never empty.
    if (parts.isEmpty() && !link.kind.isEmpty())
        parts << link.kind;
    if (parts.isEmpty() && link.linkType == ARPHRD_LOOPBACK)
        parts << QStringLiteral("loopback");
    return parts.isEmpty() ? link.name : parts.join(QLatin1Char(' '));
}

std::optional<LinkFacts> parseLink(rtnl::ByteView payload)
{
    // Gives nothing when the payload is too short for an ifinfomsg or the index is not positive.
    const auto info = payload.read<ifinfomsg>(0);
    if (!info || info->ifi_index <= 0)
        return std::nullopt;
    const auto attributes = rtnl::AttributeTable::parse(payload.from(NLMSG_ALIGN(sizeof(ifinfomsg))));
    LinkFacts link;
    link.index = info->ifi_index;
    link.linkType = info->ifi_type;
    link.name = attributes.string(IFLA_IFNAME);
    link.alias = attributes.string(IFLA_IFALIAS);
    // IFLA_LINKINFO nests its own attributes, so it is parsed as a second table.
    link.kind = rtnl::AttributeTable::parse(attributes.get(IFLA_LINKINFO)).string(IFLA_INFO_KIND);
    if (link.name.isEmpty() || link.name.contains(QLatin1Char('/')))
        return std::nullopt;
    return link;
}

} // namespace

std::vector<AdapterRecord> adapters()
{
    rtnl::Socket socket;
    rtnl::Request request(RTM_GETLINK);
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    request.fixedHeader(header);
    std::vector<LinkFacts> links;
    // All links are collected first; the sysfs and resolver reads happen only after a successful
    // dump.
    const bool ok = socket.dump(request, RTM_NEWLINK, [&links](rtnl::ByteView payload) {
        if (auto link = parseLink(payload))
            links.push_back(*link);
    });
    if (!ok)
        return {};
    // The resolver configuration is read once, and the same server list is copied into every
    // record.
    const std::vector<quint32> dns = resolvconf::hostUpstreamServers();
    // Wi-Fi Direct shows in wpa_supplicant's directory; it is read once, if any link is wireless.
    std::optional<wifidirect::Facts> direct;
    std::vector<AdapterRecord> records;
    for (const LinkFacts &link : links) {
        // Driver TAPs are skipped, so there can be fewer records than links.
        if (isDriverTap(link))
            continue;
        AdapterRecord record;
        record.index = link.index;
        record.name = link.name;
        record.description = description(link);
        record.hardwareType = hardwareType(link);
        if (record.hardwareType == kHardwareIeee80211) {
            // Filled on the first wireless link only; later wireless links reuse it, and
            // describe() may replace the description.
            if (!direct)
                direct = wifidirect::Facts::read(SystemStore::controlDirectory());
            record.description = direct->describe(link.name, record.description);
        }
        record.dnsServers = dns;
        records.push_back(record);
    }
    return records;
}

} // namespace platform
