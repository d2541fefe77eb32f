// SPDX-License-Identifier: GPL-3.0-or-later
// DirectDhcpRequest: building and sending the request.
#include "wireless/directdhcprequest.h"

#include "engine/dhcpprotocol.h"
#include "platform/linkdatagram.h"
#include "wireless/wifidirectprotocol.h"

namespace {

void put32(QByteArray *bytes, std::size_t at, quint32 value)
{
    // Writes the value most significant byte first (network order): 0x01020304 becomes 01 02 03
    // 04.
    for (int i = 0; i < 4; ++i)
        (*bytes)[int(at) + i] = char(value >> (24 - 8 * i));
}

} // namespace

namespace DirectDhcpRequest {

QByteArray build(const QByteArray &mac, quint32 address)
{
    // Zero-filled, so every field that is not set below stays 0.
    QByteArray request(WiFiDirectProtocol::kRequestSize, '\0');
    request[int(Dhcp::kOp)] = char(Dhcp::kOpRequest);
    request[int(Dhcp::kHardwareType)] = 1; // Ethernet
    request[int(Dhcp::kHardwareLength)] = 6;
    put32(&request, Dhcp::kTransactionId, WiFiDirectProtocol::kTransactionId);
    // The MAC is cut or zero-padded to exactly six bytes: a four-byte value gets two zero bytes.
    request.replace(int(Dhcp::kClientHardwareAddress), 6, mac.left(6).leftJustified(6, '\0'));
    put32(&request, Dhcp::kMagicCookie, Dhcp::kMagicCookieValue);
    // Options begin right after the fixed part, which ends with the magic cookie.
    std::size_t at = Dhcp::kFixedSize;
    request[int(at++)] = char(Dhcp::kOptionMessageType);
    request[int(at++)] = 1;
    request[int(at++)] = char(Dhcp::kRequest);
    request[int(at++)] = char(Dhcp::kOptionRequestedAddress);
    request[int(at++)] = char(Dhcp::kAddressOptionSize);
    // The requested address is written in network order, like every other 32-bit field.
    put32(&request, at, address);
    at += Dhcp::kAddressOptionSize;
    // The end option closes the list; the remaining zero bytes serve as padding up to
    // kRequestSize.
    request[int(at)] = char(Dhcp::kOptionEnd);
    return request;
}

bool send(int ifindex, const QByteArray &request)
{
    // Returns whatever the platform send reports.
    return platform::sendLinkDatagram(ifindex, WiFiDirectProtocol::kRequestDestination, Dhcp::kServerPort, request);
}

} // namespace DirectDhcpRequest
