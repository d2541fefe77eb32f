// SPDX-License-Identifier: GPL-3.0-or-later
// WlanProfile: reading profile documents and mapping them to network settings.
#include "wireless/wlanservice/wlanprofile.h"

#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QXmlStreamReader>

namespace {

// Parameters for deriving a key from a passphrase that is not printable ASCII: PBKDF2 with
// HMAC-SHA1 over 4096 rounds, salted with the SSID bytes, giving 32 bytes that are sent as 64 hex
// digits.
constexpr int kPbkdf2Rounds = 4096;
constexpr int kPmkLength = 32;
// Passphrase bounds are counted in characters (code points), not UTF-8 bytes.
constexpr int kMinPassphrase = 8;
constexpr int kMaxPassphrase = 63;

// True only for non-empty text made of digits and the letters a to f in either case, so "0aF9"
// passes and "0g" and "" fail.
bool isHex(const QString &text)
{
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    return !text.isEmpty();
}

// A byte at or above 0x80 fails on both signed-char platforms (negative, so below 0x20) and
// unsigned ones (above 0x7e). An empty array counts as printable.
bool isPrintableAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

QByteArray quoted(const QByteArray &text)
{
    return '"' + text + '"';
}

// The order of checks matters. First, 64 hex digits are taken as the raw key, lower-cased.
// Otherwise the length must be 8 to 63 characters. Printable ASCII is then sent quoted, and
// anything else is derived. For example, "caffè1234" has 9 characters but 10 UTF-8 bytes and is
// not ASCII, so it becomes a 64-digit PBKDF2 key.
std::optional<QByteArray> pskValue(const QString &passphrase, const QByteArray &ssid)
{
    if (passphrase.size() == 64 && isHex(passphrase))
        return passphrase.toLatin1().toLower();
    const QByteArray bytes = passphrase.toUtf8();
    // toUcs4 counts each code point once, so a character outside the BMP is not counted as two
    // surrogates.
    const int characters = passphrase.toUcs4().size();
    if (characters < kMinPassphrase || characters > kMaxPassphrase)
        return std::nullopt;
    if (isPrintableAscii(bytes))
        return quoted(bytes);
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, bytes, ssid, kPbkdf2Rounds, kPmkLength).toHex();
}

// A networkKey that is hex must have 10 or 26 digits. A networkKey of "abcde" is hex, so it is
// rejected rather than retried as 5 bytes of text. A non-hex networkKey, or any other key type,
// goes to the text path and must be 5 or 13 UTF-8 bytes.
std::optional<QByteArray> wepKeyValue(const QString &keyType, const QString &material)
{
    if (keyType == QLatin1String("networkKey") && isHex(material)) {
        if (material.size() != 10 && material.size() != 26)
            return std::nullopt;
        return material.toLatin1().toLower();
    }
    const QByteArray text = material.toUtf8();
    if (text.size() != 5 && text.size() != 13)
        return std::nullopt;
    return quoted(text);
}

} // namespace

// Keeps the chain of open element names as a path. A recognised leaf is read whole with
// readElementText, so its own name is popped at once. Any other element stays on the path until
// its EndElement. A repeated element overwrites the earlier value, and a missing one leaves its
// member empty.
std::optional<WlanProfile> WlanProfile::parse(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    WlanProfile profile;
    QStringList path;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path << reader.name().toString();
            // The root is judged only at depth 1. Any other root name fails at its very first
            // start element.
            if (path.size() == 1)
                sawRoot = path.first() == QLatin1String("WLANProfile");
            if (!sawRoot)
                return std::nullopt;
            const QString where = path.join(QLatin1Char('/'));
            if (where == QLatin1String("WLANProfile/name"))
                profile.name = reader.readElementText();
            else if (where == QLatin1String("WLANProfile/SSIDConfig/SSID/name"))
                profile.ssid = reader.readElementText().toUtf8();
            else if (where == QLatin1String("WLANProfile/connectionType"))
                profile.adHoc = reader.readElementText() == QLatin1String("IBSS");
            else if (where == QLatin1String("WLANProfile/MSM/security/authEncryption/authentication"))
                profile.authentication = reader.readElementText();
            else if (where == QLatin1String("WLANProfile/MSM/security/authEncryption/encryption"))
                profile.encryption = reader.readElementText();
            else if (where == QLatin1String("WLANProfile/MSM/security/sharedKey/keyType"))
                profile.keyType = reader.readElementText();
            else if (where == QLatin1String("WLANProfile/MSM/security/sharedKey/keyMaterial"))
                profile.keyMaterial = reader.readElementText();
            else
                continue;
            path.removeLast(); // readElementText() consumed the end element
        } else if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
        }
    }
    // Malformed XML, or a document with no element at all, gives no profile.
    if (reader.hasError() || !sawRoot)
        return std::nullopt;
    return profile;
}

// The order of the fields is fixed: ssid, mode, frequency (ad hoc only), then the security fields.
// Three branches apply: open with none, open or shared with WEP, and WPA or RSN with a passphrase.
// Any other combination, including shared with none, gives no value.
std::optional<QList<WlanProfile::Field>> WlanProfile::networkFields() const
{
    if (ssid.isEmpty() || ssid.size() > CtrlProtocol::kMaxSsidLength)
        return std::nullopt;
    QList<Field> fields{{"ssid", SsidText::toHexValue(ssid)},
                        {"mode", QByteArray::number(adHoc ? CtrlProtocol::kModeAdHoc : CtrlProtocol::kModeStation)}};
    if (adHoc)
        fields << Field{"frequency", QByteArray::number(kAdHocFrequency)};
    const bool open = authentication == QLatin1String("open");
    const bool shared = authentication == QLatin1String("shared");
    if (open && encryption == QLatin1String("none")) {
        fields << Field{"key_mgmt", "NONE"};
        return fields;
    }
    // For example, open with WEP, keyType networkKey and material "0123456789" yields key_mgmt
    // NONE, auth_alg OPEN, wep_key0 0123456789 and wep_tx_keyidx 0.
    if ((open || shared) && encryption == QLatin1String("WEP")) {
        const std::optional<QByteArray> key = wepKeyValue(keyType, keyMaterial);
        if (!key)
            return std::nullopt;
        fields << Field{"key_mgmt", "NONE"} << Field{"auth_alg", open ? "OPEN" : "SHARED"} << Field{"wep_key0", *key}
               << Field{"wep_tx_keyidx", "0"};
        return fields;
    }
    const bool wpa = authentication == QLatin1String("WPAPSK");
    const bool rsn = authentication == QLatin1String("WPA2PSK");
    const bool aes = encryption == QLatin1String("AES");
    // keyType must be exactly passPhrase even for a 64-digit hex key, because pskValue itself
    // tells the hex and text forms apart.
    if (!(wpa || rsn) || !(aes || encryption == QLatin1String("TKIP")) || keyType != QLatin1String("passPhrase"))
        return std::nullopt;
    const std::optional<QByteArray> psk = pskValue(keyMaterial, ssid);
    if (!psk)
        return std::nullopt;
    // The same cipher is used for both pairwise and group; AES maps to CCMP.
    const QByteArray cipher = aes ? "CCMP" : "TKIP";
    fields << Field{"key_mgmt", "WPA-PSK"} << Field{"proto", rsn ? "RSN" : "WPA"} << Field{"pairwise", cipher}
           << Field{"group", cipher} << Field{"psk", *psk};
    return fields;
}
