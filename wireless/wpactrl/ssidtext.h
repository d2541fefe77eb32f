// SPDX-License-Identifier: GPL-3.0-or-later
// SsidText: the escaped and the configuration forms in which SSIDs cross the control interface.
#pragma once

#include <QByteArray>
#include <optional>

// Lists, STATUS and events write an SSID with C-style escapes: \\ \" \e \n \r \t for those
// bytes, \xNN (two hex digits) for any other byte outside printable ASCII. SET_NETWORK and
// GET_NETWORK use the configuration forms instead: "text" (the bytes between the first and
// the last quote, taken as they are), P"text" (escaped) or the bytes as hex digits.
namespace SsidText {

// The bytes of an escaped text; no value for a broken escape.
std::optional<QByteArray> unescape(const QByteArray &text);
QByteArray escape(const QByteArray &bytes);

// The bytes of a configuration value in any of its three forms; no value when it is none
// of them.
std::optional<QByteArray> fromConfigValue(const QByteArray &value);
// The form GET_NETWORK gives: quoted when every byte is printable ASCII, else hex digits.
QByteArray toConfigValue(const QByteArray &bytes);
// Hex digits only, which any byte string survives; what the program sends.
QByteArray toHexValue(const QByteArray &bytes);

} // namespace SsidText
