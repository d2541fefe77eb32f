// SPDX-License-Identifier: GPL-3.0-or-later
// AlgorithmTexts: authentication and cipher algorithms as profile texts.
#include "wireless/wirelessnetwork.h"

#include "wireless/wlanapi.h"

namespace AlgorithmTexts {

// Maps a WLAN API authentication value to its profile text; a value not listed gives an empty
// string.
QString authentication(quint32 algorithm)
{
    switch (algorithm) {
    case WLAN_AUTH_OPEN:
        return QStringLiteral("open");
    case WLAN_AUTH_SHARED_KEY:
        return QStringLiteral("shared");
    case WLAN_AUTH_WPA:
    // WPA-None shares the text "WPA" with WPA, so the two are indistinguishable in a profile.
    case WLAN_AUTH_WPA_NONE:
        return QStringLiteral("WPA");
    case WLAN_AUTH_WPA_PSK:
        return QStringLiteral("WPAPSK");
    case WLAN_AUTH_RSNA:
        return QStringLiteral("WPA2");
    case WLAN_AUTH_RSNA_PSK:
        return QStringLiteral("WPA2PSK");
    default:
        return QString();
    }
}

QString encryption(quint32 algorithm)
{
    switch (algorithm) {
    case WLAN_CIPHER_NONE:
        return QStringLiteral("none");
    // The 40-bit, 104-bit and unsized WEP ciphers all map to the same text.
    case WLAN_CIPHER_WEP40:
    case WLAN_CIPHER_WEP104:
    case WLAN_CIPHER_WEP:
        return QStringLiteral("WEP");
    case WLAN_CIPHER_TKIP:
        return QStringLiteral("TKIP");
    // CCMP is written as "AES", the text profiles use for it.
    case WLAN_CIPHER_CCMP:
        return QStringLiteral("AES");
    default:
        return QString();
    }
}

} // namespace AlgorithmTexts
