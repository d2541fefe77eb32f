// SPDX-License-Identifier: GPL-3.0-or-later
// AvailableNetworks: building the network list of one interface.
#include "wireless/wlanservice/availablenetworks.h"

#include "wireless/wlanapi.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <algorithm>

namespace {

// Turns the daemon's scan rows, stored networks and STATUS reply into the network entries of one
// interface. fromFlags() reads the bracketed scan flags into a BSS type and the first matching
// authentication of its table with the strongest cipher of that word. signalQuality() maps dBm to
// 0 to 100. build() keeps the strongest BSS per SSID and BSS type and sorts by signal. Before each
// plain entry whose SSID a stored network outside `ignored` names, it adds a profile entry, then
// marks the connected one.
unsigned cipherOf(const QByteArray &word)
{
    // The ciphers come last: "WPA2-PSK-CCMP+TKIP"; the strongest one counts.
    const QByteArray ciphers = word.mid(word.lastIndexOf('-') + 1);
    if (ciphers.contains("CCMP"))
        return WLAN_CIPHER_CCMP;
    if (ciphers.contains("GCMP"))
        return WLAN_CIPHER_GCMP;
    if (ciphers.contains("TKIP"))
        return WLAN_CIPHER_TKIP;
    return WLAN_CIPHER_NONE;
}

// Strongest first: WPA2/RSN before WPA, personal and enterprise as the word says.
struct Candidate {
    const char *prefix;
    unsigned auth;
};
// The outer loop in fromFlags() walks this table and the inner one the words, so the table's order
// decides. A BSS showing both "[WPA-PSK-TKIP]" and "[WPA2-PSK-CCMP]" is taken as RSNA-PSK with
// CCMP.
constexpr Candidate kCandidates[] = {
    {"WPA2-SAE", WLAN_AUTH_WPA3_SAE}, {"SAE", WLAN_AUTH_WPA3_SAE},     {"WPA2-PSK", WLAN_AUTH_RSNA_PSK},
    {"RSN-PSK", WLAN_AUTH_RSNA_PSK},  {"WPA2-EAP", WLAN_AUTH_RSNA},    {"RSN-EAP", WLAN_AUTH_RSNA},
    {"WPA-PSK", WLAN_AUTH_WPA_PSK},   {"WPA-EAP", WLAN_AUTH_WPA},
};

} // namespace

namespace AvailableNetworks {

Algorithms fromFlags(const QByteArray &flags)
{
    const QByteArrayList words = CtrlReplies::bracketedFlags(flags);
    Algorithms algorithms;
    // Any BSS without an "IBSS" word counts as infrastructure.
    algorithms.bssType = words.contains("IBSS") ? WLAN_BSS_INDEPENDENT : WLAN_BSS_INFRASTRUCTURE;
    for (const Candidate &candidate : kCandidates) {
        for (const QByteArray &word : words) {
            if (!word.startsWith(candidate.prefix))
                continue;
            algorithms.securityEnabled = true;
            algorithms.authAlgorithm = candidate.auth;
            algorithms.cipherAlgorithm = cipherOf(word);
            return algorithms;
        }
    }
    // Reached only when no word matches the table. A WEP BSS keeps the open authentication default
    // and gets the WEP cipher.
    if (words.contains("WEP")) {
        algorithms.securityEnabled = true;
        algorithms.cipherAlgorithm = WLAN_CIPHER_WEP;
    }
    return algorithms;
}

unsigned signalQuality(int dbm)
{
    // Worked: -70 dBm gives 2 * 30 = 60; -40 dBm gives 120, clamped to 100; -120 dBm gives -40,
    // clamped to 0.
    return unsigned(std::clamp(2 * (dbm + 100), 0, 100));
}

QString profileName(const QByteArray &ssid)
{
    return QString::fromUtf8(ssid);
}

QList<Entry> build(const QList<CtrlReplies::ScanRow> &scan, const QList<CtrlReplies::NetworkRow> &stored,
                   const QMap<QByteArray, QByteArray> &status, const QSet<int> &ignored)
{
    // The strongest BSS of every SSID and BSS type.
    QList<Entry> seen;
    for (const CtrlReplies::ScanRow &row : scan) {
        const Algorithms algorithms = fromFlags(row.flags);
        Entry entry{row.ssid, QString(), algorithms.bssType, signalQuality(row.signal), algorithms.securityEnabled,
                    algorithms.authAlgorithm, algorithms.cipherAlgorithm, 0};
        auto same = std::find_if(seen.begin(), seen.end(), [&](const Entry &other) {
            return other.ssid == entry.ssid && other.bssType == entry.bssType;
        });
        // A later BSS replaces the kept one only when it is strictly stronger, so on equal signal
        // the first scan row wins.
        if (same == seen.end())
            seen.append(entry);
        else if (entry.signalQuality > same->signalQuality)
            *same = entry;
    }
    // The stable sort keeps the scan order among entries of equal signal.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const Entry &a, const Entry &b) { return a.signalQuality > b.signalQuality; });

    // An interface in AP mode can also report COMPLETED. That state does not count as a client
    // connection, so no entry gets marked connected.
    const bool completed = status.value(CtrlProtocol::kStateKey) == CtrlProtocol::kStateCompleted
        && status.value(CtrlProtocol::kModeKey) != "AP";
    // A STATUS ssid that cannot be unescaped becomes an empty array.
    const QByteArray connectedSsid = completed ? SsidText::unescape(status.value("ssid")).value_or(QByteArray())
                                               : QByteArray();
    bool idKnown = false;
    const int connectedId = status.value("id").toInt(&idKnown);

    QList<Entry> entries;
    for (const Entry &network : seen) {
        bool storedConnected = false;
        for (const CtrlReplies::NetworkRow &row : stored) {
            if (row.ssid != network.ssid || ignored.contains(row.id))
                continue;
            Entry withProfile = network;
            withProfile.profileName = profileName(row.ssid);
            withProfile.flags = WLAN_NETWORK_HAS_PROFILE;
            // The profile entry is marked connected only when STATUS names this stored network's
            // id as well as the SSID. Otherwise the plain entry below may take the mark.
            if (completed && idKnown && connectedId == row.id && connectedSsid == network.ssid) {
                withProfile.flags |= WLAN_NETWORK_CONNECTED;
                storedConnected = true;
            }
            entries.append(withProfile);
            // Only the first matching stored network outside `ignored` gives a profile entry for
            // this SSID.
            break;
        }
        Entry plain = network;
        // The plain entry is marked connected when the SSID matches but no profile entry took the
        // mark. This happens, for example, for a connection through one of the ignored temporary
        // networks.
        if (completed && connectedSsid == network.ssid && !storedConnected)
            plain.flags |= WLAN_NETWORK_CONNECTED;
        entries.append(plain);
    }
    return entries;
}

} // namespace AvailableNetworks
