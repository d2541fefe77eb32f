// SPDX-License-Identifier: GPL-3.0-or-later
// WirelessNetwork: one network that a wireless adapter sees, as the Wi-Fi client connection lists it.
#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// A plain copyable value. The authentication and encryption texts are the words of the WLAN
// profile schema ("open", "WPA2PSK", "none", "WEP", "AES"...), empty for an algorithm that
// has no word there.
struct WirelessNetwork {
    enum Flag : quint8 {
        SecurityEnabled = 0x1, // the network asks for a key
        Connected = 0x2,       // the adapter is connected to this network
        HasProfile = 0x4,      // a stored connection profile exists for the network
    };

    QString name;           // SSID
    QString profileName;    // the stored profile that matches; empty if none
    quint8 signal = 0;      // quality 0 to 100
    QString authentication;
    QString encryption;
    quint8 flags = 0;       // Flag bits

    bool isSecured() const { return flags & SecurityEnabled; }
    bool isConnected() const { return flags & Connected; }
    bool hasProfile() const { return flags & HasProfile; }
};

Q_DECLARE_METATYPE(WirelessNetwork)
