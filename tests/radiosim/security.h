// SPDX-License-Identifier: GPL-3.0-or-later
// Security: what a simulated network demands of a station, and whether a station meets it.
#pragma once

#include <QByteArray>
#include <optional>

class NetworkBlock;

// The kinds of protection the air knows, each with its scan flags and STATUS texts. The key
// of a WPA network is kept as its PMK (PBKDF2 of the passphrase over the SSID, IEEE 802.11i
// annex H.4), so a passphrase and the same key in 64 hex digits are the same key.
struct Security {
    enum Kind { Open, Wep, WpaPsk, Wpa2Psk };
    Kind kind = Open;
    QByteArray key; // the PMK for WPA kinds, the key bytes for WEP

    // From a configuration word ("open", "wep", "wpa", "wpa2") and a key text.
    static std::optional<Security> fromWords(const QByteArray &kind, const QByteArray &key, const QByteArray &ssid);
    // What a network block configures (for an access point or ad hoc network it opens).
    static Security ofBlock(const NetworkBlock &block);
    static QByteArray pmk(const QByteArray &passphrase, const QByteArray &ssid);

    // Whether a station's block asks for this kind of network (its key not yet compared).
    bool acceptedBy(const NetworkBlock &block) const;
    // Whether the station's key is this network's key.
    bool keyMatches(const NetworkBlock &block, const QByteArray &ssid) const;

    // "[WPA2-PSK-CCMP]" and the like, without the [ESS]/[IBSS] part.
    QByteArray scanFlags() const;
    QByteArray keyManagementText() const; // STATUS key_mgmt
    QByteArray cipherText() const;        // STATUS pairwise_cipher and group_cipher
};
