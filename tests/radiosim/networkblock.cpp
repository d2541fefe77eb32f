// SPDX-License-Identifier: GPL-3.0-or-later
// NetworkBlock: the daemon's checks and forms of network fields.
#include "tests/radiosim/networkblock.h"

#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <QByteArrayList>
#include <QSet>

namespace {

// The largest network mode the daemon accepts (mesh); it checks no lower bound.
constexpr long kMaxMode = 5;
// The highest frequency the daemon accepts; as with mode, no lower bound is checked.
constexpr long kMaxFrequency = 70200;

const QMap<QByteArray, QByteArray> &defaults()
{
    // These are the values GET_NETWORK reports for fields never set; a value set through set()
    // takes precedence over them.
    static const QMap<QByteArray, QByteArray> values{
        {"key_mgmt", "WPA-PSK WPA-EAP"}, {"mode", "0"}, {"proto", "WPA RSN"}, {"pairwise", "CCMP TKIP"},
        {"group", "CCMP TKIP"}, {"frequency", "0"}, {"disabled", "1"}, {"priority", "0"}, {"scan_ssid", "0"},
        {"wep_tx_keyidx", "0"}, {"ieee80211w", "3"}};
    return values;
}

const QMap<QByteArray, QSet<QByteArray>> &wordSets()
{
    // These are the allowed words for list-valued fields; every word of a value must be in its
    // field's set.
    static const QMap<QByteArray, QSet<QByteArray>> sets{
        {"key_mgmt", {"NONE", "WPA-PSK", "WPA-EAP", "IEEE8021X", "SAE", "FT-PSK", "WPA-PSK-SHA256", "OWE"}},
        {"proto", {"WPA", "RSN", "WPA2", "OSEN"}},
        {"pairwise", {"CCMP", "TKIP", "NONE", "GCMP", "GCMP-256", "CCMP-256"}},
        {"group", {"CCMP", "TKIP", "WEP40", "WEP104", "GCMP", "GCMP-256", "CCMP-256"}},
        {"auth_alg", {"OPEN", "SHARED", "LEAP"}}};
    return sets;
}

std::optional<long> integer(const QByteArray &value)
{
    bool ok = false;
    const long number = value.toLong(&ok);
    // Non-numeric text, such as "abc" or an empty value, gives nullopt.
    return ok ? std::optional<long>(number) : std::nullopt;
}

bool isQuoted(const QByteArray &value)
{
    return value.size() >= 2 && value.startsWith('"') && value.endsWith('"');
}

bool isHex(const QByteArray &value)
{
    for (const char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // An empty value is not hex, so an empty unquoted WEP key or PSK fails.
    return !value.isEmpty();
}

bool validWords(const QByteArray &field, const QByteArray &value)
{
    // Splitting is on single spaces, so "CCMP  TKIP" yields an empty word that no set contains,
    // and the whole value fails.
    const QByteArrayList words = value.split(' ');
    for (const QByteArray &word : words)
        if (!wordSets().value(field).contains(word))
            return false;
    return true;
}

bool validPsk(const QByteArray &value)
{
    if (isQuoted(value)) {
        // The length excludes the quotes: a quoted 8-character passphrase passes, and a
        // 7-character one fails.
        const int length = value.size() - 2;
        return length >= 8 && length <= 63;
    }
    // An unquoted PSK must be exactly 64 hex digits, which is a 32-byte key.
    return value.size() == 64 && isHex(value);
}

bool validWepKey(const QByteArray &value)
{
    // Quoted text of any length passes, while hex needs an even digit count so that it decodes to
    // whole bytes.
    return isQuoted(value) || (isHex(value) && value.size() % 2 == 0);
}

bool inRange(const QByteArray &value, long low, long high)
{
    const std::optional<long> number = integer(value);
    return number && *number >= low && *number <= high;
}

bool isWepField(const QByteArray &field)
{
    // This matches exactly wep_key0 to wep_key3.
    return field.size() == 8 && field.startsWith("wep_key") && field.at(7) >= '0' && field.at(7) <= '3';
}

} // namespace

NetworkBlock::NetworkBlock(int id)
    : m_id(id)
{
    // A new block reads as disabled until it is enabled.
    m_values.insert("disabled", "1");
}

bool NetworkBlock::set(const QByteArray &field, const QByteArray &value)
{
    if (field == "ssid") {
        // The SSID is converted by SsidText and kept as bytes, so the length limit applies to the
        // bytes and not to the text form.
        const std::optional<QByteArray> bytes = SsidText::fromConfigValue(value);
        if (!bytes || bytes->size() > CtrlProtocol::kMaxSsidLength)
            return false;
        m_ssid = *bytes;
        m_hasSsid = true;
        return true;
    }
    bool valid = false;
    // A field matched by none of the branches leaves valid false, so an unknown field is rejected.
    if (wordSets().contains(field))
        valid = validWords(field, value);
    else if (field == "psk")
        valid = validPsk(value);
    else if (isWepField(field))
        valid = validWepKey(value);
    else if (field == "mode") {
        const std::optional<long> mode = integer(value);
        valid = mode && int(*mode) <= kMaxMode;
    } else if (field == "frequency")
        valid = integer(value) && *integer(value) <= kMaxFrequency;
    else if (field == "disabled")
        valid = inRange(value, 0, 2);
    else if (field == "priority")
        valid = integer(value).has_value();
    else if (field == "scan_ssid")
        valid = inRange(value, 0, 1);
    else if (field == "wep_tx_keyidx")
        valid = inRange(value, 0, 3);
    else if (field == "ieee80211w")
        valid = inRange(value, 0, 3);
    else if (field == "id_str")
        valid = isQuoted(value);
    else if (field == "bssid")
        valid = isMacText(value);
    // On a rejected value, the earlier value of the field stays.
    if (!valid)
        return false;
    m_values.insert(field, value);
    return true;
}

std::optional<QByteArray> NetworkBlock::get(const QByteArray &field) const
{
    if (field == "ssid")
        return m_hasSsid ? std::optional<QByteArray>(SsidText::toConfigValue(m_ssid)) : std::nullopt;
    // Set secrets read back as "*"; the real values are reached only through pskValue() and
    // wepKey().
    if (m_values.contains(field))
        return field == "psk" || isWepField(field) ? QByteArray("*") : m_values.value(field);
    // Otherwise the default is returned, or nullopt for a field without one, such as bssid, id_str
    // or auth_alg.
    if (defaults().contains(field))
        return defaults().value(field);
    return std::nullopt;
}

int NetworkBlock::mode() const
{
    // Reading through get() makes defaults apply, so value_or only matters for fields without a
    // default.
    return get("mode").value_or("0").toInt();
}

int NetworkBlock::frequency() const
{
    return get("frequency").value_or("0").toInt();
}

bool NetworkBlock::disabled() const
{
    return get("disabled").value_or("0") != "0";
}

void NetworkBlock::setDisabled(bool disabled)
{
    m_values.insert("disabled", disabled ? "1" : "0");
}

int NetworkBlock::priority() const
{
    return get("priority").value_or("0").toInt();
}

QByteArrayList NetworkBlock::words(const QByteArray &field) const
{
    // An unset field without a default gives a list holding one empty word.
    return get(field).value_or(QByteArray()).split(' ');
}

QByteArray NetworkBlock::wepKey() const
{
    // This reads m_values rather than get(), because get() masks keys; with no wep_tx_keyidx set,
    // it reads wep_key0.
    const QByteArray value = m_values.value("wep_key" + get("wep_tx_keyidx").value_or("0"));
    if (value.isEmpty())
        return {};
    // A quoted key gives its inner text as bytes; hex is decoded, so "0102030405" gives 5 bytes.
    return isQuoted(value) ? value.mid(1, value.size() - 2) : QByteArray::fromHex(value);
}

QByteArray NetworkBlock::idStr() const
{
    const QByteArray value = m_values.value("id_str");
    // set() stores id_str only when it is quoted, so the quotes are simply stripped here.
    return isQuoted(value) ? value.mid(1, value.size() - 2) : QByteArray();
}
