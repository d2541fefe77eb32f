// SPDX-License-Identifier: GPL-3.0-or-later
// DirectDhcpRequest: the DHCP request sent on behalf of a device of the Wi-Fi Direct access point.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// The 328-byte BOOTP message (RFC 2131 section 2) of a DHCPREQUEST (RFC 2132 option 53)
// for `address`: op 1, hardware type 1, length 6, the fixed transaction id 01 03 03 07, the
// device's MAC as client hardware address, the magic cookie, then options 53 (type 3),
// 50 (the requested address) and the end option; every other byte zero.
namespace DirectDhcpRequest {

// `mac`: six bytes; `address`: IPv4, host order.
QByteArray build(const QByteArray &mac, quint32 address);

// Sends it to 192.168.137.1 port 67 on interface `ifindex` only (platform/linkdatagram.h);
// false when it could not be sent.
bool send(int ifindex, const QByteArray &request);

} // namespace DirectDhcpRequest
