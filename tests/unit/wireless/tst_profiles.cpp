// SPDX-License-Identifier: GPL-3.0-or-later
// Profile documents: what the program builds for each kind of network (golden files), and
// the network settings the WLAN library reads from them.
#include "wireless/profiledocument.h"
#include "wireless/wlanservice/wlanprofile.h"

#include <QFile>
#include <QtTest>

using Fields = QList<QPair<QByteArray, QByteArray>>;
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(ProfileDocument::Network)

namespace {

// Reads the expected document as UTF-8 from the wireless folder of the test data directory. It
// returns an empty string when the file cannot be opened, which documents() then rejects through
// its isEmpty check.
QString golden(const QString &name)
{
    QFile file(QStringLiteral(TARNWICK_TEST_DATA "/wireless/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Each private slot runs as one test. A slot ending in _data fills the rows that the slot of the
// same name reads back with QFETCH.
class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void profileNames();
    void wepKeyMaterial_data();
    void wepKeyMaterial();
    void settingsFromDocuments_data();
    void settingsFromDocuments();
    void refusedDocuments_data();
    void refusedDocuments();
    void passphraseBeyondAscii();
};

// Each row pairs one Network with the golden file that build must reproduce exactly. The first
// field is the profile name: "trnwick-" plus the SSID, with "-adhoc" added when the third field
// (adHoc) is true, as profileNames checks.
void TestProfiles::documents_data()
{
    QTest::addColumn<ProfileDocument::Network>("network");
    QTest::addColumn<QString>("file");
    QTest::newRow("ESS, WPA2-PSK") << ProfileDocument::Network{"trnwick-Upstream", "Upstream", false, "WPA2PSK", "AES",
                                                                "upstream key"}
                                   << "ess-wpa2psk.xml";
    QTest::newRow("IBSS, open") << ProfileDocument::Network{"trnwick-Tarnwick-adhoc", "Tarnwick", true, "open", "none",
                                                             "ignored"}
                                << "ibss-open.xml";
    QTest::newRow("IBSS, WEP") << ProfileDocument::Network{"trnwick-Tarnwick-adhoc", "Tarnwick", true, "open", "WEP",
                                                            "abcde"}
                               << "ibss-wep.xml";
    // An SSID and key with accented letters check that build keeps them as text, since the golden
    // file is read back through fromUtf8.
    QTest::newRow("IBSS, WPA2-PSK") << ProfileDocument::Network{"trnwick-Café-adhoc", "Café", true, "WPA2PSK", "AES",
                                                                 "clé secrète"}
                                    << "ibss-wpa2psk.xml";
}

void TestProfiles::documents()
{
    QFETCH(ProfileDocument::Network, network);
    QFETCH(QString, file);
    const QString expected = golden(file);
    QVERIFY(!expected.isEmpty());
    // The whole document is compared as one string, so any change in spacing, element order or
    // attribute text in build means updating the golden file as well.
    QCOMPARE(ProfileDocument::build(network), expected);
}

// The ad-hoc flag only adds the "-adhoc" suffix: "Home" becomes "trnwick-Home" or
// "trnwick-Home-adhoc".
void TestProfiles::profileNames()
{
    QCOMPARE(ProfileDocument::profileName("Home", false), QString("trnwick-Home"));
    QCOMPARE(ProfileDocument::profileName("Home", true), QString("trnwick-Home-adhoc"));
}

void TestProfiles::wepKeyMaterial_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("material");
    // Each byte of the UTF-8 key becomes two lower-case hex digits. "a" is 0x61, so "abcde" gives
    // 6162636465, and "é" is the two bytes c3 a9.
    QTest::newRow("5 characters give 10 digits") << "abcde" << "6162636465";
    QTest::newRow("13 characters give 26 digits") << "ABCDEFGHIJKLM" << "4142434445464748494a4b4c4d";
    QTest::newRow("UTF-8 bytes, lower case") << "é" << "c3a9";
}

void TestProfiles::wepKeyMaterial()
{
    QFETCH(QString, key);
    QFETCH(QString, material);
    // The profile name and SSID are placeholders. Only the WEP key reaches the checks below,
    // through a full build then parse round trip.
    const QString document = ProfileDocument::build({"p", "n", true, "open", "WEP", key});
    const std::optional<WlanProfile> profile = WlanProfile::parse(document.toUtf8());
    QVERIFY(profile);
    QCOMPARE(profile->keyType, QString("networkKey"));
    QCOMPARE(profile->keyMaterial, material);
}

void TestProfiles::settingsFromDocuments_data()
{
    QTest::addColumn<ProfileDocument::Network>("network");
    QTest::addColumn<Fields>("fields");
    // The ssid field is the SSID's bytes in hex ("Up" is 55 70, "Ad" is 41 64). Mode is 0 for an
    // ESS and 1 for an IBSS, and only the IBSS rows add frequency 2412. A passphrase goes out in
    // double quotes.
    QTest::newRow("ESS, WPA2-PSK") << ProfileDocument::Network{"p", "Up", false, "WPA2PSK", "AES", "upstream key"}
                                   << Fields{{"ssid", "5570"}, {"mode", "0"}, {"key_mgmt", "WPA-PSK"},
                                             {"proto", "RSN"}, {"pairwise", "CCMP"}, {"group", "CCMP"},
                                             {"psk", "\"upstream key\""}};
    QTest::newRow("ESS, WPA-PSK TKIP") << ProfileDocument::Network{"p", "Up", false, "WPAPSK", "TKIP", "12345678"}
                                       << Fields{{"ssid", "5570"}, {"mode", "0"}, {"key_mgmt", "WPA-PSK"},
                                                 {"proto", "WPA"}, {"pairwise", "TKIP"}, {"group", "TKIP"},
                                                 {"psk", "\"12345678\""}};
    // An open network yields just three fields, with no key field even though the key is empty.
    QTest::newRow("ESS, open") << ProfileDocument::Network{"p", "Up", false, "open", "none", ""}
                               << Fields{{"ssid", "5570"}, {"mode", "0"}, {"key_mgmt", "NONE"}};
    QTest::newRow("IBSS, open") << ProfileDocument::Network{"p", "Ad", true, "open", "none", ""}
                                << Fields{{"ssid", "4164"}, {"mode", "1"}, {"frequency", "2412"}, {"key_mgmt", "NONE"}};
    QTest::newRow("IBSS, WEP") << ProfileDocument::Network{"p", "Ad", true, "open", "WEP", "abcde"}
                               << Fields{{"ssid", "4164"}, {"mode", "1"}, {"frequency", "2412"}, {"key_mgmt", "NONE"},
                                         {"auth_alg", "OPEN"}, {"wep_key0", "6162636465"}, {"wep_tx_keyidx", "0"}};
    QTest::newRow("IBSS, WPA2-PSK") << ProfileDocument::Network{"p", "Ad", true, "WPA2PSK", "AES", "adhoc key"}
                                    << Fields{{"ssid", "4164"}, {"mode", "1"}, {"frequency", "2412"},
                                              {"key_mgmt", "WPA-PSK"}, {"proto", "RSN"}, {"pairwise", "CCMP"},
                                              {"group", "CCMP"}, {"psk", "\"adhoc key\""}};
    // Sixty-four hex digits are passed through as the key itself, lower-cased and unquoted, where
    // shorter passphrases are quoted.
    QTest::newRow("64 hex digits are the key itself")
        << ProfileDocument::Network{"p", "Up", false, "WPA2PSK", "AES", QString(64, 'A')}
        << Fields{{"ssid", "5570"}, {"mode", "0"}, {"key_mgmt", "WPA-PSK"}, {"proto", "RSN"}, {"pairwise", "CCMP"},
                  {"group", "CCMP"}, {"psk", QByteArray(64, 'a')}};
}

// The program's documents read back into the settings the daemon gets.
void TestProfiles::settingsFromDocuments()
{
    QFETCH(ProfileDocument::Network, network);
    QFETCH(Fields, fields);
    // Parsing the built document must succeed before any field is read, because QVERIFY returns
    // from the test before the optional would be dereferenced.
    const std::optional<WlanProfile> profile = WlanProfile::parse(ProfileDocument::build(network).toUtf8());
    QVERIFY(profile);
    QCOMPARE(profile->name, network.profileName);
    QCOMPARE(profile->adHoc, network.adHoc);
    // Wrapping the expected list in an optional makes a refused network, which yields an empty
    // optional, fail this comparison.
    QCOMPARE(profile->networkFields(), std::optional<Fields>(fields));
}

void TestProfiles::refusedDocuments_data()
{
    QTest::addColumn<ProfileDocument::Network>("network");
    // Each row still parses (refusedDocuments verifies the profile), so refusal happens when the
    // network fields are built. The refused cases are non-PSK WPA2, a 7-character passphrase, 64
    // characters that are not hex, a 6-byte WEP key, an SSID of 33 bytes or of 32 "é" (64 UTF-8
    // bytes), an empty SSID, and a cipher other than AES or TKIP.
    QTest::newRow("enterprise") << ProfileDocument::Network{"p", "Up", false, "WPA2", "AES", "x"};
    QTest::newRow("passphrase of 7") << ProfileDocument::Network{"p", "Up", false, "WPA2PSK", "AES", "1234567"};
    QTest::newRow("passphrase of 64 that is no hex")
        << ProfileDocument::Network{"p", "Up", false, "WPA2PSK", "AES", QString(64, 'x')};
    QTest::newRow("WEP key of 6 bytes") << ProfileDocument::Network{"p", "Up", true, "open", "WEP", "abcdef"};
    QTest::newRow("33-byte SSID") << ProfileDocument::Network{"p", QString(33, 'n'), false, "open", "none", ""};
    QTest::newRow("32 characters, 64 bytes") << ProfileDocument::Network{"p", QString(32, QChar(0xe9)), false, "open",
                                                                          "none", ""};
    QTest::newRow("empty SSID") << ProfileDocument::Network{"p", "", false, "open", "none", ""};
    QTest::newRow("unknown cipher") << ProfileDocument::Network{"p", "Up", false, "WPA2PSK", "GCMP", "12345678"};
}

void TestProfiles::refusedDocuments()
{
    QFETCH(ProfileDocument::Network, network);
    const std::optional<WlanProfile> profile = WlanProfile::parse(ProfileDocument::build(network).toUtf8());
    QVERIFY(profile);
    QCOMPARE(profile->networkFields(), std::optional<Fields>());
}

// A passphrase with letters beyond ASCII cannot be given quoted: the PMK goes instead.
void TestProfiles::passphraseBeyondAscii()
{
    // Both SSID and passphrase carry non-ASCII letters, so the psk field must be the derived hex
    // key rather than the quoted text.
    const std::optional<WlanProfile> profile =
        WlanProfile::parse(ProfileDocument::build({"p", "Café", false, "WPA2PSK", "AES", "clé secrète"}).toUtf8());
    QVERIFY(profile);
    const auto fields = profile->networkFields();
    QVERIFY(fields);
    // PBKDF2-HMAC-SHA1("clé secrète", "Café", 4096 rounds, 32 bytes), both in UTF-8,
    // as Python's hashlib computes it.
    QCOMPARE(fields->last(),
             (QPair<QByteArray, QByteArray>("psk", "6a62919c08b12dc306b779bf28a510286a0b67c3dc9e54deb119efb8deca6585")));
}

// No application object is created, since these checks need no event loop.
QTEST_APPLESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
