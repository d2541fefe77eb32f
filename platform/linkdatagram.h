// SPDX-License-Identifier: GPL-3.0-or-later
// One UDP datagram put on one link only, whatever the routing table says.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace platform {

// Sends `payload` as one UDP datagram (IPv4, RFC 768, RFC 791) to `destination`:`port`
// (host order) in a link-layer broadcast frame on interface `ifindex` alone: no route is
// looked up and no neighbour resolved, so the datagram can leave through no other
// interface, and it leaves even when nobody on the link owns the destination address. Its
// source is the interface's first IPv4 address (0.0.0.0 without one) and a random port of
// the dynamic range (49152-65535). False when the frame could not be sent (no such
// interface, no right to send raw frames).
bool sendLinkDatagram(int ifindex, quint32 destination, quint16 port, const QByteArray &payload);

} // namespace platform
