// SPDX-License-Identifier: GPL-3.0-or-later
// PortMappingEntry: one port mapping, as the gateway keeps it and as the upstream router reports it.
#include "upnp/portmappingentry.h"

#include "upnp/upnpprotocol.h"

#include <limits>

quint32 PortMappingEntry::remainingLease(quint32 now) const
{
    // Example: expiry 1000 read at uptime 990 gives 10; at 1000 or 1005 secondsLeft is 0 or -5 and
    // the answer is 1.
    if (expiry == 0)
        return 0;
    const qint64 left = secondsLeft(now);
    return left > 0 ? quint32(left) : 1;
}

// A lease that would pass the end of the counter is kept until the counter's end rather
// than wrapping round to a moment that has already passed (or to 0, which means forever).
PortMappingEntry PortMappingEntry::make(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol,
                                        quint16 internalPort, const QHostAddress &internalClient, bool enabled,
                                        const QString &description)
{
    PortMappingEntry entry;
    entry.remoteHost = remoteHost;
    entry.externalPort = externalPort;
    entry.protocol = protocol;
    entry.internalPort = internalPort;
    entry.internalClient = internalClient;
    entry.enabled = enabled;
    entry.description = description;
    return entry;
}

quint32 PortMappingEntry::expiryFor(quint32 leaseSeconds, quint32 now)
{
    // A zero lease maps to expiry 0, which remainingLease() and the sweep read as unlimited.
    if (leaseSeconds == 0)
        return 0;
    // The sum is taken in 64 bits: now 4294967000 plus 3600 gives 4294970600, which is cut to
    // 4294967295.
    const quint64 expiry = quint64(now) + leaseSeconds;
    return quint32(qMin<quint64>(expiry, std::numeric_limits<quint32>::max()));
}

quint8 PortMappingEntry::protocolFromText(const QString &text)
{
    // The comparison is case-sensitive, so "tcp" or "Tcp" yields UDP.
    return text == QLatin1String("TCP") ? UPnP::kProtocolTcp : UPnP::kProtocolUdp;
}

QString PortMappingEntry::protocolText(quint8 protocol)
{
    return protocol == UPnP::kProtocolTcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

QHostAddress PortMappingEntry::addressFromText(const QString &text)
{
    QHostAddress address;
    // IPv6 text such as "::1" parses but is refused by the protocol check.
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return address;
}

QString PortMappingEntry::addressText(const QHostAddress &address)
{
    // The null address, used for any remote host, becomes the empty text, which addressFromText()
    // reads back as null.
    return address.isNull() ? QString() : address.toString();
}

quint16 PortMappingEntry::portFromText(const QString &text)
{
    bool ok = false;
    // toUShort fails on "70000", "-1" or the empty text, each giving 0, which add() refuses as a
    // wildcard external port.
    const ushort port = text.toUShort(&ok);
    return ok ? port : 0;
}

quint32 PortMappingEntry::leaseFromText(const QString &text)
{
    bool ok = false;
    // Text that is not an unsigned 32-bit number gives 0, which expiryFor() treats as no lease.
    const uint lease = text.toUInt(&ok);
    return ok ? lease : 0;
}

bool PortMappingEntry::names(const QHostAddress &remote, quint16 port, quint8 proto) const
{
    // A null remote host matches only another null one.
    return remoteHost == remote && externalPort == port && protocol == proto;
}

bool PortMappingEntry::operator==(const PortMappingEntry &other) const
{
    return remoteHost == other.remoteHost && externalPort == other.externalPort && protocol == other.protocol
        && internalPort == other.internalPort && internalClient == other.internalClient
        && enabled == other.enabled && description == other.description && expiry == other.expiry;
}
