// SPDX-License-Identifier: GPL-3.0-or-later
// Air: the simulated radio medium, made of a namespace of bridges and veth pairs.
#pragma once

#include "tests/radiosim/security.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// Who takes part in a BSS and wants to hear of its changes.
class AirMember
{
public:
    virtual ~AirMember() = default;
    // The BSS this member had joined went away.
    virtual void bssLost(int bssId) = 0;
    // For the owner of an access point (and every member of an ad hoc network): a station
    // came or went.
    virtual void peerJoined(const QByteArray &mac) = 0;
    virtual void peerLeft(const QByteArray &mac) = 0;
};

// How the air works: every simulated adapter is a veth pair whose far end ("port") lives in
// the air namespace. A port that has joined no BSS is down, so the adapter has no carrier,
// as a radio that is associated with nothing. A BSS is a bridge in the air namespace: an
// upstream network's bridge also holds a veth to the router namespace that the test named,
// an access point's bridge holds the access point's port, an ad hoc network's bridge its
// members' ports. Joining puts the station's port into the bridge and brings it up; an ad
// hoc network's ports come up only while it has two members or more.
//
// Like an access point without 4-address mode, the air forwards a station's frames only
// when their source MAC is the station's own (one nftables rule per station port), so a
// bridge behind a wireless adapter works only by rewriting source addresses.
class Air
{
public:
    struct Bss {
        int id = 0;
        QByteArray ssid;
        QByteArray bssid;
        int frequency = 2412;
        int signal = -40;  // dBm, as scans report it
        Security security;
        bool adHoc = false;
        bool visible = true;
        AirMember *owner = nullptr;      // the access point; none for upstream and ad hoc networks
        QString ownerPort;
        QString bridge;
        struct Member {
            AirMember *member;
            QString port;
            QByteArray mac;
        };
        QList<Member> members;           // stations (and ad hoc members)
    };

    explicit Air(const QString &airNamespace);
    ~Air();

    bool create();
    // Removes the air namespace, and with it every port and the adapters they belong to.
    void destroy();
    QString airNamespace() const { return m_namespace; }

    // A simulated adapter `ifname` in `netns` with `mac` and the simulator's marking as its
    // alias; the name of its port, or empty.
    QString addAdapter(const QString &netns, const QString &ifname, const QByteArray &mac);
    void removeAdapter(const QString &port);

    // An upstream network whose bridge reaches `uplinkIfname` in `uplinkNetns`.
    Bss *addUpstream(const QByteArray &ssid, const Security &security, int signal, int frequency,
                     const QString &uplinkNetns, const QString &uplinkIfname, bool visible);
    Bss *openAccessPoint(AirMember *owner, const QString &port, const QByteArray &bssid, const QByteArray &ssid,
                         const Security &security, int frequency);
    Bss *openAdHoc(const QByteArray &ssid, const Security &security, int frequency);
    // Tells every member and the owner, then takes the bridge down.
    void close(int bssId);

    Bss *find(int bssId);
    Bss *findUpstream(const QByteArray &ssid);
    // What a scan of the adapter with `port` sees: visible networks other than its own.
    QList<const Bss *> inSight(const QString &port) const;

    bool join(int bssId, AirMember *member, const QString &port, const QByteArray &mac);
    void leave(int bssId, AirMember *member);

private:
    bool addBridge(const QString &bridge);
    bool setPortUp(const QString &port, bool up);
    void refreshAdHocCarrier(Bss &bss);
    bool writeFilters();
    QString nextName(char kind);

    QString m_namespace;
    bool m_created = false;
    int m_counter = 0;
    std::vector<std::unique_ptr<Bss>> m_bsses;
};
