// SPDX-License-Identifier: GPL-3.0-or-later
// DirectDevices: the devices seen on the Wi-Fi Direct access point and the address each asks for.
#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>

// A device is known by its key: the 12 hexadecimal characters of its MAC address (lower
// case), taken from characters 11 to 27 of the identifier the library reports. An
// identifier is checked before it is read: one that ends (its terminating zero) before
// character 28, or whose characters 11 to 27 are not six hex pairs separated by colons, has
// no key, and nothing is read past its end.
//
// Each new key gets the next address from 192.168.137.2, in the order keys first appear,
// and keeps it for the object's life; once 252 keys are known a new one gets none. Used on
// the library's thread only (its events come one at a time).
class DirectDevices
{
public:
    // The key of a zero-terminated UTF-16 identifier; no value when it has none.
    static std::optional<QByteArray> deviceKey(const char16_t *identifier);

    // The address (host order) for `key`: the one it has, or a new one; no value when the
    // table is full.
    std::optional<quint32> addressFor(const QByteArray &key);
    int size() const { return m_addresses.size(); }

private:
    QMap<QByteArray, quint32> m_addresses;
};
