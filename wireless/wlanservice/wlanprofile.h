// SPDX-License-Identifier: GPL-3.0-or-later
// WlanProfile: a WLAN profile document read into the network settings of wpa_supplicant.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// A profile document names one network: WLANProfile with name, SSIDConfig/SSID/name,
// connectionType (ESS or IBSS), MSM/security/authEncryption/{authentication, encryption}
// and, unless the network is open, MSM/security/sharedKey/{keyType, keyMaterial}. Elements
// are matched by their local names; anything else in the document is ignored.
//
// The network settings follow from the texts: "open"/"shared" with "none" or "WEP",
// "WPAPSK" (WPA) and "WPA2PSK" (RSN) with "TKIP" or "AES" (CCMP). A WEP key of type
// networkKey is hexadecimal key material (10 or 26 digits), another WEP key is taken as
// text; a passphrase of 8 to 63 printable ASCII characters is given to the daemon quoted,
// 64 hexadecimal digits as the raw key, and any other passphrase of 8 to 63 characters
// (one with letters beyond ASCII, say) as the PMK derived from it (IEEE 802.11i, H.4),
// which the daemon cannot take quoted. Enterprise authentication has no settings here.
struct WlanProfile {
    QString name;
    QByteArray ssid;       // the UTF-8 bytes of the SSID name
    bool adHoc = false;    // connectionType IBSS
    QString authentication;
    QString encryption;
    QString keyType;
    QString keyMaterial;

    static std::optional<WlanProfile> parse(const QByteArray &document);

    using Field = QPair<QByteArray, QByteArray>;
    // SET_NETWORK fields in the order they are sent; no value for an unsupported or broken
    // profile (unknown texts, key of the wrong length, SSID empty or over 32 bytes).
    std::optional<QList<Field>> networkFields() const;

    // The frequency an ad hoc network is opened on.
    static constexpr int kAdHocFrequency = 2412;
};
