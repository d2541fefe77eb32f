// SPDX-License-Identifier: GPL-3.0-or-later
// PortMappingTable: the gateway's port mappings, their rules, static mappings and upstream mirrors.
#pragma once

#include "upnp/portmappingentry.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <optional>

class ARPTable;
class NATService;
class UPnPClient;
class UpTime;

// How this works
//
// An ordered list of mappings; new ones go to the end and GetGenericPortMappingEntry's index
// is the position. At most one mapping exists per (external port, protocol).
//
// Adding (WANIPConnection:1 AddPortMapping; `requester` is the device that asked, null for
// the user's own requests), checked in this order:
//   716  external port 0;
//        an empty or 0.0.0.0 internal client means the requester;
//   718  a device names an internal client other than itself;
//   501  the internal client is not a connected user, or the internal port is 0;
//   718  another internal client holds the external port and protocol;
//        an empty description becomes "<external port> TCP|UDP";
//   then, with the upstream client connected, the mirror: the same external port and
//   protocol to the hotspot's Internet-side address and that port, the same remote host,
//   enabled flag and lease, described "Tarnwick (<description>)"; its error code ends the
//   request with nothing changed here. So a refused request never reaches the router.
// The same internal client asking again updates its mapping in place (remote host,
// internal port, enabled flag, description, lease) without an event; a new mapping is
// appended and the subscribers are told the new count.
//
// Deleting: 714 when no mapping has that (remote host, external port, protocol); 606 when a
// device asks to delete another device's mapping; else the mirror is deleted upstream (its
// result ignored) and the mapping goes.
//
// Static mappings: every enabled mapping is reachable from the Internet through a static
// mapping in the address translation's TCP or UDP table (private address and port, remote
// host or 0 for any, external port); it is withdrawn when the mapping is disabled, deleted,
// expires or the table is cleared. The translation drops a static mapping that stays idle
// for an hour; the sweep adds it again, so a mapping listed here always carries traffic.
//
// Leases: expiry is an uptime reading; sweep() removes what has lapsed and reports when
// the next lease lapses. The mirror waits for the router in a nested event loop: a request
// that finds the table cleared meanwhile takes its mirror back and fails with 501.
class PortMappingTable : public QObject
{
    Q_OBJECT
public:
    PortMappingTable(UPnPClient *client, ARPTable *users, NATService *translator, UpTime *clock,
                     QObject *parent = nullptr);

    void setInternetAddress(const QHostAddress &address) { m_internetAddress = address; }
    QHostAddress internetAddress() const { return m_internetAddress; }

    // 0 or a UPnP error code.
    int add(PortMappingEntry request, quint32 leaseDuration, const QHostAddress &requester);
    int remove(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, const QHostAddress &requester);
    // Removes lapsed mappings; the seconds until the next lease lapses, or nothing.
    std::optional<qint64> sweep();
    // Deletes every mapping through the delete rule (mirrors and static mappings go too).
    void clear();

    const QList<PortMappingEntry> &entries() const { return m_entries; }
    int size() const { return m_entries.size(); }
    // The first mapping named by (remote host, external port, protocol), or -1.
    int indexOf(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol) const;

signals:
    // The list changed (controlEntriesChanged()).
    void entriesChanged();
    // The number of mappings changed (an event message for the subscribers).
    void countChanged();

private:
    int indexOfPort(quint16 externalPort, quint8 protocol) const;
    bool isUser(const QHostAddress &address) const;
    int mirror(const PortMappingEntry &entry, quint32 leaseDuration);
    void unmirror(const PortMappingEntry &entry);
    void addStatic(const PortMappingEntry &entry);
    void withdrawStatic(const PortMappingEntry &entry);
    void update(int index, const PortMappingEntry &entry);
    void erase(int index);
    quint32 now() const;

    UPnPClient *m_client;
    ARPTable *m_users;
    NATService *m_translator;
    UpTime *m_clock;
    QHostAddress m_internetAddress;
    QList<PortMappingEntry> m_entries;
    quint64 m_generation = 0; // counts clear()s, for requests that wait for the router
};
