// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed values of the Wi-Fi Direct access point's device identifiers and DHCP requests.
#pragma once

#include <QtGlobal>

// For every device that joins the Wi-Fi Direct access point the program sends one DHCP
// request (RFC 2131 layout, RFC 2132 options; the DHCP words are engine/dhcpprotocol.h's)
// on the device's behalf to 192.168.137.1 port 67: the address a Windows host's own
// connection sharing gives its hotspot adapter. It asks for a fixed address per device:
// 192.168.137.2 onwards in the order devices first appear, for at most 252 devices.
namespace WiFiDirectProtocol {

// The library file the program loads, beside its executables first.
inline constexpr char kLibraryFile[] = "libwyndlink.so";

// A device identifier holds the device's MAC address from character 11, in 17 characters
// (six hex pairs with colons).
constexpr int kIdMacOffset = 11;
constexpr int kIdMacLength = 17;
// Identifiers are read up to their terminating zero, but never further than this.
constexpr int kIdMaxLength = 1024;

constexpr quint32 kRequestDestination = 0xC0A88901; // 192.168.137.1
constexpr quint32 kFirstDeviceAddress = 0xC0A88902; // 192.168.137.2
constexpr int kMaxDevices = 252;                     // up to 192.168.137.253

constexpr int kRequestSize = 328;
constexpr quint32 kTransactionId = 0x01030307;

} // namespace WiFiDirectProtocol
