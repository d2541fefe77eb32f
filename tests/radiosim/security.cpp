// SPDX-License-Identifier: GPL-3.0-or-later
// Security: kinds of protection, PMKs and the station's match.
#include "tests/radiosim/security.h"

#include "tests/radiosim/networkblock.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>

namespace {

constexpr int kPbkdf2Rounds = 4096;
constexpr int kPmkLength = 32;

// The PMK a block's psk field stands for; empty when it has none.
QByteArray blockPmk(const NetworkBlock &block, const QByteArray &ssid)
{
    const QByteArray value = block.pskValue();
    // A quoted passphrase is derived over the SSID; otherwise the value is taken as hex, and an
    // unset psk decodes to an empty key.
    if (value.size() >= 2 && value.startsWith('"'))
        return Security::pmk(value.mid(1, value.size() - 2), ssid);
    return QByteArray::fromHex(value);
}

} // namespace

QByteArray Security::pmk(const QByteArray &passphrase, const QByteArray &ssid)
{
    // PBKDF2-HMAC-SHA1 with 4096 rounds and a 32-byte output, as WPA-PSK specifies.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, passphrase, ssid, kPbkdf2Rounds, kPmkLength);
}

std::optional<Security> Security::fromWords(const QByteArray &kind, const QByteArray &key, const QByteArray &ssid)
{
    Security security;
    // An open network ignores any key text.
    if (kind == "open")
        return security;
    if (kind == "wep") {
        security.kind = Wep;
        security.key = key;
        // Any non-empty text is taken as the key bytes, and an empty key fails.
        return key.isEmpty() ? std::nullopt : std::optional<Security>(security);
    }
    if (kind != "wpa" && kind != "wpa2")
        return std::nullopt;
    // Only a passphrase of 8 to 63 characters is accepted here; 64 hex digits are not.
    if (key.size() < 8 || key.size() > 63)
        return std::nullopt;
    security.kind = kind == "wpa" ? WpaPsk : Wpa2Psk;
    security.key = pmk(key, ssid);
    return security;
}

Security Security::ofBlock(const NetworkBlock &block)
{
    Security security;
    const QByteArrayList keyManagement = block.words("key_mgmt");
    // WPA-PSK takes precedence over a WEP key. The default key_mgmt includes WPA-PSK and the
    // default proto includes RSN, so a block that sets neither opens a WPA2 network.
    if (keyManagement.contains("WPA-PSK")) {
        const bool rsn = block.words("proto").contains("RSN") || block.words("proto").contains("WPA2");
        security.kind = rsn ? Wpa2Psk : WpaPsk;
        security.key = blockPmk(block, block.ssid());
    } else if (!block.wepKey().isEmpty()) {
        security.kind = Wep;
        security.key = block.wepKey();
    }
    return security;
}

bool Security::acceptedBy(const NetworkBlock &block) const
{
    const QByteArrayList keyManagement = block.words("key_mgmt");
    const QByteArrayList proto = block.words("proto");
    const QByteArrayList pairwise = block.words("pairwise");
    // With the default proto (WPA RSN) and pairwise (CCMP TKIP), a block that sets no key_mgmt
    // accepts both WPA kinds.
    switch (kind) {
    case Open:
        // An open network also requires that no WEP key is set, so a WEP station does not take it.
        return keyManagement.contains("NONE") && block.wepKey().isEmpty();
    case Wep:
        return keyManagement.contains("NONE") && !block.wepKey().isEmpty();
    case WpaPsk:
        return keyManagement.contains("WPA-PSK") && proto.contains("WPA") && pairwise.contains("TKIP");
    case Wpa2Psk:
        return keyManagement.contains("WPA-PSK") && (proto.contains("RSN") || proto.contains("WPA2"))
            && pairwise.contains("CCMP");
    }
    return false;
}

bool Security::keyMatches(const NetworkBlock &block, const QByteArray &ssid) const
{
    switch (kind) {
    case Open:
        return true;
    case Wep:
        return block.wepKey() == key;
    case WpaPsk:
    case Wpa2Psk:
        // The station's PMK is derived with the network's SSID, so a passphrase and the matching
        // 64 hex digits compare equal.
        return blockPmk(block, ssid) == key;
    }
    return false;
}

QByteArray Security::scanFlags() const
{
    switch (kind) {
    case Open:
        return {};
    case Wep:
        return "[WEP]";
    case WpaPsk:
        return "[WPA-PSK-TKIP]";
    case Wpa2Psk:
        return "[WPA2-PSK-CCMP]";
    }
    return {};
}

QByteArray Security::keyManagementText() const
{
    switch (kind) {
    case WpaPsk:
        return "WPA-PSK";
    case Wpa2Psk:
        return "WPA2-PSK";
    default:
        return "NONE";
    }
}

QByteArray Security::cipherText() const
{
    switch (kind) {
    case Wep:
        // A 13-byte key is the 104-bit form; any other length is reported as WEP-40.
        return key.size() == 13 ? "WEP-104" : "WEP-40";
    case WpaPsk:
        return "TKIP";
    case Wpa2Psk:
        return "CCMP";
    default:
        return "NONE";
    }
}
