// SPDX-License-Identifier: GPL-3.0-or-later
// RouterTransport: router-mode translation of TCP segments and UDP datagrams.
#pragma once

#include "engine/routerpath.h"

class PortTable;

// How this works: both engines verify the transport checksum first (UDP only when it is
// not 0) and drop a mismatch. TCP and UDP then take the same road through their own table:
//   private engine (from a client): a packet to port 53 of the gateway address is a DNS
//     query to redirect (over UDP, or over TCP as resolvers retry a truncated answer,
//     RFC 7766). Any other packet for one of the host's own addresses goes to the host's
//     stack untranslated, as the host would take it without the engine. A packet for the
//     public address on a port that a static mapping claims, or that answers such a packet,
//     is hairpinned (RFC 5382 section 7.2, RFC 4787 section 6): translated out as if it left
//     to the public address and straight back in, so the mapped client sees it come from
//     the public address and the sender's external port, and sent to the mapped client on
//     the hotspot wire, never to the upstream router. The flow is looked up outbound (creating a mapping for a bare SYN or any UDP
//     datagram); the packet leaves from the public address and the external port, a
//     redirected query addressed to the upstream DNS server. The mapping of a redirected
//     query keeps the gateway as its remote end, so the answer can be told apart.
//   public engine (from the Internet): the destination port is looked up inbound; a packet
//     from the DNS server's port 53 is first tried as the answer to a redirected query
//     (remote end the gateway, port 53) and then as ordinary traffic. The packet goes to the
//     mapping's private address and port, an answer to a redirected query with the gateway
//     address as its source.
// No mapping, or (inbound) a mapping whose private address is no longer a user: pass. A
// UDP checksum of 0 stays 0 (the sender computed none, RFC 768).
class RouterTransport
{
public:
    explicit RouterTransport(RouterPath &path);

    void tcp(RouterFrame &frame);
    void udp(RouterFrame &frame);

    static constexpr quint16 kDnsPort = 53;

private:
    template <typename View>
    void prefetch(const RouterFrame &frame, const View &view, const PortTable &table) const;
    template <typename View>
    void fromClient(RouterFrame &frame, View &view, PortTable &table, quint8 flags);
    template <typename View>
    void fromInternet(RouterFrame &frame, View &view, PortTable &table, quint8 flags);
    bool hairpins(quint32 client, quint16 clientPort, quint16 port, const PortTable &table) const;
    template <typename View>
    void hairpin(RouterFrame &frame, View &view, PortTable &table, quint8 flags);

    RouterPath &m_path;
};
