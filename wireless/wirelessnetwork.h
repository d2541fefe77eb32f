// SPDX-License-Identifier: GPL-3.0-or-later
// WirelessNetwork: one network that a wireless adapter sees, as the lists show it.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct WirelessNetwork {
    // Bits of `flags`.
    enum Flag : quint8 { SecurityEnabled = 0x1, Connected = 0x2, HasProfile = 0x4 };

    QString name;           // the SSID, decoded from UTF-8 with its byte length
    QString profileName;    // the stored profile that matches; empty if none
    quint8 signal = 0;      // quality 0 to 100
    QString authentication; // a profile's authentication text ("WPA2PSK", ...); empty when unknown
    QString encryption;     // a profile's encryption text ("AES", ...); empty when unknown
    quint8 flags = 0;

    bool isSecured() const { return flags & SecurityEnabled; }
    bool isConnected() const { return flags & Connected; }
    bool hasProfile() const { return flags & HasProfile; }

    bool operator==(const WirelessNetwork &other) const
    {
        return name == other.name && profileName == other.profileName && signal == other.signal
            && authentication == other.authentication && encryption == other.encryption && flags == other.flags;
    }
};

// The networks of one adapter, by SSID.
using WirelessNetworkTable = QHash<QString, WirelessNetwork>;

Q_DECLARE_METATYPE(WirelessNetwork)

// The texts of a profile's authentication and encryption elements for the algorithm numbers
// of the WLAN interface; an algorithm without a text gives the empty text.
namespace AlgorithmTexts {
QString authentication(quint32 algorithm);
QString encryption(quint32 algorithm);
} // namespace AlgorithmTexts
