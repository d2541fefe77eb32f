// SPDX-License-Identifier: GPL-3.0-or-later
// PortMappingEntry: one port mapping, as the gateway keeps it and as the upstream router reports it.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The same record serves the gateway's table and the client's copy of the upstream table.
// A mapping is named by (remote host, external port, protocol); conflicts count only
// (external port, protocol). `expiry` is a reading of the uptime counter; 0 means no lease.
//
// Wire forms (WANIPConnection:1 arguments): the protocol is exactly "TCP" for TCP and any
// other text for UDP; enabled is exactly "1" for true; addresses are dotted quads with the
// empty text for "no address"; the lease travels as seconds left.
struct PortMappingEntry {
    QHostAddress remoteHost; // null: any remote host
    quint16 externalPort = 0;
    quint8 protocol = 0;     // UPnP::kProtocolTcp or UPnP::kProtocolUdp
    quint16 internalPort = 0;
    QHostAddress internalClient;
    bool enabled = false;
    QString description;
    quint32 expiry = 0;

    // The lease in seconds left at uptime `now`; 0 for none. An expiry that has passed
    // reads as 1 until the sweep removes the mapping, so a lease is never reported as none.
    quint32 remainingLease(quint32 now) const;
    // Seconds left (may be zero or negative once passed); for the sweep.
    qint64 secondsLeft(quint32 now) const { return qint64(expiry) - qint64(now); }

    // A mapping with these values and no expiry yet.
    static PortMappingEntry make(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol,
                                 quint16 internalPort, const QHostAddress &internalClient, bool enabled,
                                 const QString &description);
    static quint32 expiryFor(quint32 leaseSeconds, quint32 now);
    static quint8 protocolFromText(const QString &text);
    static QString protocolText(quint8 protocol);
    static bool enabledFromText(const QString &text) { return text == QLatin1String("1"); }
    static QString enabledText(bool enabled) { return enabled ? QStringLiteral("1") : QStringLiteral("0"); }
    // Empty text gives the null address; so does text that is not an IPv4 address.
    static QHostAddress addressFromText(const QString &text);
    static QString addressText(const QHostAddress &address);
    // Decimal 16-bit; 0 for text that is not one.
    static quint16 portFromText(const QString &text);
    static quint32 leaseFromText(const QString &text);

    // Lookup and deletion key.
    bool names(const QHostAddress &remote, quint16 port, quint8 proto) const;

    bool operator==(const PortMappingEntry &other) const;
};

Q_DECLARE_METATYPE(PortMappingEntry)
Q_DECLARE_METATYPE(QList<PortMappingEntry>)
