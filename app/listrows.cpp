// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the four lists of the pages (interfaces, Wi-Fi networks, users, ports), built from copies of their sources.
#include "app/listrows.h"

#include "app/vendortable.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace ListRows {

namespace {

// Only protocol value 1 reads as TCP; protocolText shows any other value as UDP.
constexpr quint8 kProtocolTcp = 1;

QString protocolText(quint8 protocol)
{
    return protocol == kProtocolTcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

QVariantMap interfaceRow(const NetworkInterface &interface, const QStringList &adhocInterfaces)
{
    // A wireless type is required, so a non-wireless interface whose name appears in
    // adhocInterfaces still gets adhoc false.
    const bool wireless = interface.type() == NetworkInterface::Wireless;
    return {
        {QStringLiteral("name"), interface.name()},
        {QStringLiteral("humanReadableName"), interface.humanReadableName()},
        {QStringLiteral("description"), interface.description()},
        {QStringLiteral("type"), interfaceType(interface.description(), interface.type())},
        {QStringLiteral("adhoc"), wireless && adhocInterfaces.contains(interface.name())},
        {QStringLiteral("running"), interface.flags().testFlag(QNetworkInterface::IsRunning)},
    };
}

QVariantMap wifiNetworkRow(const WirelessNetwork &network)
{
    return {
        {QStringLiteral("name"), network.name},
        {QStringLiteral("signal"), int(network.signal)},
        {QStringLiteral("secured"), network.isSecured()},
        {QStringLiteral("authentication"), network.authentication},
        {QStringLiteral("encryption"), network.encryption},
        {QStringLiteral("profile"), network.hasProfile()},
        {QStringLiteral("connected"), network.isConnected()},
    };
}

QVariantMap userRow(quint32 address, const UserRecord &user, const VendorTable &vendors)
{
    // When the host name is empty, the MAC text stands in for it. The address key is in network
    // order: qFromBigEndian turns it into the host-order value that QHostAddress(quint32) reads.
    // The id keeps the raw key as qint32. Any nonzero inactive counts as idle.
    const QString vendor = vendors.vendorOf(user.mac);
    const QString hostName = user.hostName.isEmpty() ? macText(user.mac) : QString::fromUtf8(user.hostName);
    return {
        {QStringLiteral("id"), qint32(address)},
        {QStringLiteral("hostname"), hostName},
        {QStringLiteral("address"), QHostAddress(qFromBigEndian(address)).toString()},
        {QStringLiteral("vendor"), vendor},
        {QStringLiteral("device"), vendors.kindOf(vendor)},
        {QStringLiteral("idle"), user.inactive != 0},
    };
}

QVariantMap portRow(const PortMappingEntry &entry)
{
    // The id joins the port and the protocol, for example "8080TCP" and "8080UDP", so the same
    // external port on TCP and on UDP gives two distinct ids.
    const QString external = QString::number(entry.externalPort);
    return {
        {QStringLiteral("id"), external + protocolText(entry.protocol)},
        {QStringLiteral("description"), entry.description},
        {QStringLiteral("external"), external},
        {QStringLiteral("internal"),
         entry.internalClient.toString() + QLatin1Char(':') + QString::number(entry.internalPort)},
        {QStringLiteral("protocol"), protocolText(entry.protocol)},
        {QStringLiteral("enabled"), entry.enabled},
    };
}

} // namespace

// Each roles list holds the same keys as its row builder above, in role-number order.
QStringList interfaceRoles()
{
    return {QStringLiteral("name"), QStringLiteral("humanReadableName"), QStringLiteral("description"),
            QStringLiteral("type"), QStringLiteral("adhoc"), QStringLiteral("running")};
}

QStringList wifiNetworkRoles()
{
    return {QStringLiteral("name"), QStringLiteral("signal"), QStringLiteral("secured"),
            QStringLiteral("authentication"), QStringLiteral("encryption"), QStringLiteral("profile"),
            QStringLiteral("connected")};
}

QStringList userRoles()
{
    return {QStringLiteral("id"), QStringLiteral("hostname"), QStringLiteral("address"),
            QStringLiteral("vendor"), QStringLiteral("device"), QStringLiteral("idle")};
}

QStringList portRoles()
{
    return {QStringLiteral("id"), QStringLiteral("description"), QStringLiteral("external"),
            QStringLiteral("internal"), QStringLiteral("protocol"), QStringLiteral("enabled")};
}

QString interfaceType(const QString &description, int type)
{
    // The exact description match is tested before the case-sensitive "TAP-Win" prefix; only then
    // does the interface type decide between wireless and ethernet.
    if (description == QLatin1String("Corvane Adapter"))
        return QStringLiteral("corvane");
    if (description.startsWith(QLatin1String("TAP-Win"), Qt::CaseSensitive))
        return QStringLiteral("openvpn");
    return type == NetworkInterface::Wireless ? QStringLiteral("wireless") : QStringLiteral("ethernet");
}

QString macText(const QByteArray &mac)
{
    // Colons are inserted from the end backwards, so positions still to be visited do not shift.
    // For six bytes the 12 hex digits get colons at 10, 8, 6, 4 and 2. With 0 or 1 byte the loop
    // does not run.
    QString text = QString::fromLatin1(mac.toHex());
    for (int p = text.size() - 2; p > 1; p -= 2)
        text.insert(p, QLatin1Char(':'));
    return text;
}

int wifiNetworkClass(const WirelessNetwork &network)
{
    if (network.isConnected())
        return 0;
    return network.hasProfile() ? 1 : 2;
}

QList<QVariantMap> interfaceRows(const QList<NetworkInterface> &interfaces, const QStringList &adhocInterfaces)
{
    QList<QVariantMap> rows;
    for (const NetworkInterface &interface : interfaces)
        rows.append(interfaceRow(interface, adhocInterfaces));
    return rows;
}

// A table of 16-bit keys (connected 0, profile n + 1, others (101 - signal) * 256 + n) would
// give the same order for up to 255 networks, but past that its keys collide and a network
// would replace another; a stable sort on (class, signal) keeps every network.
QList<QVariantMap> wifiNetworkRows(const QList<WirelessNetwork> &networks)
{
    // The sort works on pointers into networks, which is held by const reference for the whole
    // call, so no record is copied while sorting.
    std::vector<const WirelessNetwork *> order;
    order.reserve(size_t(networks.size()));
    for (const WirelessNetwork &network : networks)
        order.push_back(&network);
    // Across classes, the lower class comes first. Within class 2, the stronger signal comes
    // first. For classes 0 and 1, and for equal signals, the comparator returns false, so
    // stable_sort keeps the given order. Example: connected (signal 30), profile (90), others at
    // 40 and 70 sort as connected, profile, 70, 40.
    std::stable_sort(order.begin(), order.end(), [](const WirelessNetwork *a, const WirelessNetwork *b) {
        const int classA = wifiNetworkClass(*a);
        const int classB = wifiNetworkClass(*b);
        if (classA != classB)
            return classA < classB;
        return classA == 2 && a->signal > b->signal;
    });
    QList<QVariantMap> rows;
    for (const WirelessNetwork *network : order)
        rows.append(wifiNetworkRow(*network));
    return rows;
}

QList<QVariantMap> userRows(const QHash<quint32, UserRecord> &users, const VendorTable &vendors)
{
    QList<QVariantMap> rows;
    // Rows follow QHash iteration order, which is neither sorted nor fixed between runs, so a view
    // that needs a stable order has to sort them itself.
    for (auto it = users.constBegin(); it != users.constEnd(); ++it)
        rows.append(userRow(it.key(), it.value(), vendors));
    return rows;
}

QList<QVariantMap> portRows(const QList<PortMappingEntry> &entries)
{
    QList<QVariantMap> rows;
    for (const PortMappingEntry &entry : entries)
        rows.append(portRow(entry));
    return rows;
}

} // namespace ListRows
