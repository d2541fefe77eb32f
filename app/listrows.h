// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the four lists of the pages (interfaces, Wi-Fi networks, users, ports), built from copies of their sources.
#pragma once

#include "engine/userrecord.h"
#include "spot/networkinterface.h"
#include "upnp/portmappingentry.h"
#include "wireless/wirelessnetwork.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class VendorTable;

// Each builder takes a plain copy of its source and returns one map per row, keyed by the
// role names of its list (the *Roles() lists, in role-number order), ready for
// VariantMapModel::setRoleNames() and setRows(). They touch no shared state, so the facade may
// call them with copies taken while the worker goes on changing its lists.
namespace ListRows {

QStringList interfaceRoles();   // name, humanReadableName, description, type, adhoc, running
QStringList wifiNetworkRoles(); // name, signal, secured, authentication, encryption, profile, connected
QStringList userRoles();        // id, hostname, address, vendor, device, idle
QStringList portRoles();        // id, description, external, internal, protocol, enabled

// One row per interface, in list order. `adhocInterfaces` names the wireless interfaces on
// which an ad hoc network can be made (exact names).
QList<QVariantMap> interfaceRows(const QList<NetworkInterface> &interfaces, const QStringList &adhocInterfaces);

// One row per network: the connected network first, then the networks with a stored
// profile in the order given, then the others by decreasing signal, ties in the order given.
QList<QVariantMap> wifiNetworkRows(const QList<WirelessNetwork> &networks);

// One row per user, in the hash's iteration order. Keys are IPv4 addresses in network order.
QList<QVariantMap> userRows(const QHash<quint32, UserRecord> &users, const VendorTable &vendors);

// One row per mapping, in list order.
QList<QVariantMap> portRows(const QList<PortMappingEntry> &entries);

// "corvane", "openvpn", "wireless" or "ethernet", from the adapter description and the
// interface type (NetworkInterface::Type).
QString interfaceType(const QString &description, int type);

// Lower-case hexadecimal pairs joined by ':' (00:1a:2b:3c:4d:5e for six bytes).
QString macText(const QByteArray &mac);

// A network's place in the list: connected first (0), then stored profiles (1), then the
// others (2). Networks of the same class keep the order given, except that the last
// class is ordered by decreasing signal first.
int wifiNetworkClass(const WirelessNetwork &network);

} // namespace ListRows
