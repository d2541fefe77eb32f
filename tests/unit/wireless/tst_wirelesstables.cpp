// SPDX-License-Identifier: GPL-3.0-or-later
// The wireless tables: algorithm texts, what scan flags say, signal quality, the network
// list of one adapter (profile entries, connected flags, the first entry of an SSID wins),
// the hosted network's state table and its name and key rules.
#include "wireless/wificonnect.h"
#include "wireless/wifihostednetwork.h"
#include "wireless/wirelessnetwork.h"
#include "wireless/wlanapi.h"
#include "wireless/wlanservice/availablenetworks.h"
#include "wireless/wlanservice/hostedservice.h"

#include <QtTest>

#include <cstring>
#include <vector>

using Status = QMap<QByteArray, QByteArray>;

namespace {

// Builds one entry as the WLAN list would report it, always of infrastructure type. strncpy stops
// one byte short of the buffer, and value-initialisation has already zeroed the last byte, so the
// profile name stays terminated.
WlanAvailableNetwork entry(const QByteArray &ssid, const char *profile, quint32 signal, quint32 auth, quint32 cipher,
                           quint32 flags, bool security = true, bool connectable = true)
{
    WlanAvailableNetwork network{};
    std::strncpy(network.profileName, profile, sizeof network.profileName - 1);
    network.ssid.length = quint32(ssid.size());
    std::memcpy(network.ssid.bytes, ssid.constData(), size_t(ssid.size()));
    network.bssType = WLAN_BSS_INFRASTRUCTURE;
    network.connectable = connectable;
    network.signalQuality = signal;
    network.securityEnabled = security;
    network.defaultAuthAlgorithm = auth;
    network.defaultCipherAlgorithm = cipher;
    network.flags = flags;
    return network;
}

CtrlReplies::ScanRow scanRow(const QByteArray &ssid, int signal, const QByteArray &flags)
{
    // The BSSID and channel frequency are fixed, so only the SSID, dBm signal and flag text differ
    // between rows.
    return {"02:00:00:00:00:01", 2437, signal, flags, ssid};
}

} // namespace

class TestWirelessTables : public QObject
{
    Q_OBJECT

private slots:
    void authenticationTexts_data();
    void authenticationTexts();
    void encryptionTexts_data();
    void encryptionTexts();
    void scanFlags_data();
    void scanFlags();
    void signalQuality_data();
    void signalQuality();
    void networkListOfAnAdapter();
    void connectedFlags_data();
    void connectedFlags();
    void firstEntryOfAnSsidWins();
    void entriesBecomeNetworks();
    void hostedNetworkStates_data();
    void hostedNetworkStates();
    void networkNames_data();
    void networkNames();
    void passphrases_data();
    void passphrases();
    void keysForTheDaemon();
};

void TestWirelessTables::authenticationTexts_data()
{
    QTest::addColumn<quint32>("algorithm");
    QTest::addColumn<QString>("text");
    // Codes 3 and 5 both read "WPA". Code 0 and codes beyond 7, such as 9, give an empty string.
    QTest::newRow("1") << quint32(1) << "open";
    QTest::newRow("2") << quint32(2) << "shared";
    QTest::newRow("3") << quint32(3) << "WPA";
    QTest::newRow("4") << quint32(4) << "WPAPSK";
    QTest::newRow("5") << quint32(5) << "WPA";
    QTest::newRow("6") << quint32(6) << "WPA2";
    QTest::newRow("7") << quint32(7) << "WPA2PSK";
    QTest::newRow("0 is none of them") << quint32(0) << "";
    QTest::newRow("9 (SAE) has no text") << quint32(9) << "";
}

void TestWirelessTables::authenticationTexts()
{
    QFETCH(quint32, algorithm);
    QFETCH(QString, text);
    QCOMPARE(AlgorithmTexts::authentication(algorithm), text);
}

void TestWirelessTables::encryptionTexts_data()
{
    QTest::addColumn<quint32>("algorithm");
    QTest::addColumn<QString>("text");
    // Codes 1, 5 and 257 (0x101) all read "WEP", and 0x101 is the cipher that scanFlags gives a
    // "[WEP]" entry. Codes 3 and 8 have no text.
    QTest::newRow("0") << quint32(0) << "none";
    QTest::newRow("1") << quint32(1) << "WEP";
    QTest::newRow("2") << quint32(2) << "TKIP";
    QTest::newRow("4") << quint32(4) << "AES";
    QTest::newRow("5") << quint32(5) << "WEP";
    QTest::newRow("257") << quint32(257) << "WEP";
    QTest::newRow("3 has no text") << quint32(3) << "";
    QTest::newRow("8 (GCMP) has no text") << quint32(8) << "";
}

void TestWirelessTables::encryptionTexts()
{
    QFETCH(quint32, algorithm);
    QFETCH(QString, text);
    QCOMPARE(AlgorithmTexts::encryption(algorithm), text);
}

void TestWirelessTables::scanFlags_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<quint32>("bssType");
    QTest::addColumn<bool>("security");
    QTest::addColumn<quint32>("auth");
    QTest::addColumn<quint32>("cipher");
    // "[IBSS]" sets type 2, and anything else, including empty flags, gives type 1. Without a
    // security bracket the result is open (auth 1, cipher 0). The auth codes follow
    // authenticationTexts: WPA-PSK 4, WPA2-PSK 7, WPA-EAP 3, WPA2-EAP 6, SAE 9. Ciphers are TKIP 2
    // and CCMP 4. When WPA and WPA2 are both listed, WPA2 wins.
    QTest::newRow("open") << QByteArray("[ESS]") << quint32(1) << false << quint32(1) << quint32(0);
    QTest::newRow("WEP") << QByteArray("[WEP][ESS]") << quint32(1) << true << quint32(1) << quint32(0x101);
    QTest::newRow("WPA-PSK TKIP") << QByteArray("[WPA-PSK-TKIP][ESS]") << quint32(1) << true << quint32(4) << quint32(2);
    QTest::newRow("WPA2-PSK CCMP") << QByteArray("[WPA2-PSK-CCMP][ESS]") << quint32(1) << true << quint32(7)
                                   << quint32(4);
    QTest::newRow("mixed: WPA2 wins") << QByteArray("[WPA-PSK-CCMP+TKIP][WPA2-PSK-CCMP+TKIP][ESS]") << quint32(1) << true
                                      << quint32(7) << quint32(4);
    QTest::newRow("enterprise") << QByteArray("[WPA2-EAP-CCMP][ESS]") << quint32(1) << true << quint32(6)
                                << quint32(4);
    QTest::newRow("WPA enterprise") << QByteArray("[WPA-EAP-TKIP][ESS]") << quint32(1) << true << quint32(3)
                                    << quint32(2);
    QTest::newRow("SAE") << QByteArray("[WPA2-SAE-CCMP][ESS]") << quint32(1) << true << quint32(9) << quint32(4);
    QTest::newRow("ad hoc, open") << QByteArray("[IBSS]") << quint32(2) << false << quint32(1) << quint32(0);
    QTest::newRow("ad hoc, RSN") << QByteArray("[WPA2-PSK-CCMP][IBSS]") << quint32(2) << true << quint32(7)
                                 << quint32(4);
    QTest::newRow("no flags") << QByteArray() << quint32(1) << false << quint32(1) << quint32(0);
}

void TestWirelessTables::scanFlags()
{
    QFETCH(QByteArray, flags);
    QFETCH(quint32, bssType);
    QFETCH(bool, security);
    QFETCH(quint32, auth);
    QFETCH(quint32, cipher);
    const AvailableNetworks::Algorithms algorithms = AvailableNetworks::fromFlags(flags);
    QCOMPARE(algorithms.bssType, bssType);
    QCOMPARE(algorithms.securityEnabled, security);
    QCOMPARE(algorithms.authAlgorithm, auth);
    QCOMPARE(algorithms.cipherAlgorithm, cipher);
}

void TestWirelessTables::signalQuality_data()
{
    QTest::addColumn<int>("dbm");
    QTest::addColumn<quint32>("quality");
    // The quality runs linearly from 0 at -100 dBm to 100 at -50 dBm, two points per dB, and is
    // clamped at both ends. So -75 gives 50, -90 gives 20 and -45 gives 100.
    QTest::newRow("-120") << -120 << quint32(0);
    QTest::newRow("-100") << -100 << quint32(0);
    QTest::newRow("-75") << -75 << quint32(50);
    QTest::newRow("-50") << -50 << quint32(100);
    QTest::newRow("-20") << -20 << quint32(100);
}

void TestWirelessTables::signalQuality()
{
    QFETCH(int, dbm);
    QFETCH(quint32, quality);
    QCOMPARE(AvailableNetworks::signalQuality(dbm), quality);
}

// Strongest first; a stored network's SSID comes once with its profile, then once without;
// the program's own network is no profile; the strongest access point of an SSID counts.
void TestWirelessTables::networkListOfAnAdapter()
{
    // Home is scanned twice, at -60 and -45, and only its stronger reading counts.
    const QList<CtrlReplies::ScanRow> scan{scanRow("Weak", -90, "[ESS]"), scanRow("Home", -60, "[WPA2-PSK-CCMP][ESS]"),
                                           scanRow("Home", -45, "[WPA2-PSK-CCMP][ESS]"),
                                           scanRow("Ours", -70, "[WPA2-PSK-CCMP][ESS]")};
    const QList<CtrlReplies::NetworkRow> stored{{0, "Home", "any", {}}, {3, "Ours", "any", {}},
                                                {4, "Away", "any", {}}};
    // The empty map means no connection status. The set {3} marks stored id 3 ("Ours") as the
    // program's own network, so it gets no profile entry. "Away" is stored but not scanned, so it
    // yields nothing. This leaves two Home entries (quality 100), Ours (60) and Weak (20), ordered
    // by strength.
    const QList<AvailableNetworks::Entry> entries = AvailableNetworks::build(scan, stored, {}, {3});
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(0).ssid, QByteArray("Home"));
    QCOMPARE(entries.at(0).profileName, QString("Home"));
    QCOMPARE(entries.at(0).flags, quint32(WLAN_NETWORK_HAS_PROFILE));
    QCOMPARE(entries.at(0).signalQuality, quint32(100)); // -45 dBm, the stronger of its two
    QCOMPARE(entries.at(1).ssid, QByteArray("Home"));
    QVERIFY(entries.at(1).profileName.isEmpty());
    QCOMPARE(entries.at(1).flags, quint32(0));
    QCOMPARE(entries.at(2).ssid, QByteArray("Ours"));
    QVERIFY(entries.at(2).profileName.isEmpty());
    QCOMPARE(entries.at(3).ssid, QByteArray("Weak"));
    QCOMPARE(entries.at(3).signalQuality, quint32(20));
}

void TestWirelessTables::connectedFlags_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<quint32>("profileEntry");
    QTest::addColumn<quint32>("plainEntry");
    const quint32 profile = WLAN_NETWORK_HAS_PROFILE;
    const quint32 connected = WLAN_NETWORK_CONNECTED;
    // Only a COMPLETED state for the SSID "Home", outside AP mode, sets a connected flag. The id
    // decides which entry gets it: a stored id puts it on the profile entry, while an unknown or
    // missing id puts it on the plain entry.
    QTest::newRow("through the stored network")
        << Status{{"wpa_state", "COMPLETED"}, {"ssid", "Home"}, {"id", "0"}, {"mode", "station"}}
        << (profile | connected) << quint32(0);
    QTest::newRow("through another network of that SSID")
        << Status{{"wpa_state", "COMPLETED"}, {"ssid", "Home"}, {"id", "7"}, {"mode", "station"}}
        << profile << connected;
    QTest::newRow("to another SSID")
        << Status{{"wpa_state", "COMPLETED"}, {"ssid", "Other"}, {"id", "1"}}
        << profile << quint32(0);
    QTest::newRow("not completed")
        << Status{{"wpa_state", "ASSOCIATING"}, {"ssid", "Home"}, {"id", "0"}}
        << profile << quint32(0);
    QTest::newRow("running an access point of that name")
        << Status{{"wpa_state", "COMPLETED"}, {"ssid", "Home"}, {"id", "0"}, {"mode", "AP"}}
        << profile << quint32(0);
    QTest::newRow("no id in STATUS")
        << Status{{"wpa_state", "COMPLETED"}, {"ssid", "Home"}} << profile << connected;
}

void TestWirelessTables::connectedFlags()
{
    QFETCH(Status, status);
    QFETCH(quint32, profileEntry);
    QFETCH(quint32, plainEntry);
    // One scan row and one stored network always give exactly two entries: the profile entry
    // first, then the plain one.
    const QList<AvailableNetworks::Entry> entries =
        AvailableNetworks::build({scanRow("Home", -50, "[WPA2-PSK-CCMP][ESS]")}, {{0, "Home", "any", {}}}, status, {});
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).flags, profileEntry);
    QCOMPARE(entries.at(1).flags, plainEntry);
}

// The stored profile's entry comes first and is the one the table keeps; an entry the
// service does not mark connectable is left out.
void TestWirelessTables::firstEntryOfAnSsidWins()
{
    // The table is keyed by SSID. The second Home entry loses to the first, Hidden is left out
    // because it is not connectable, and Cafe is open with no profile, so it has no flags.
    std::vector<WlanAvailableNetwork> items{
        entry("Home", "Home", 80, WLAN_AUTH_RSNA_PSK, WLAN_CIPHER_CCMP, WLAN_NETWORK_HAS_PROFILE),
        entry("Home", "", 80, WLAN_AUTH_RSNA_PSK, WLAN_CIPHER_CCMP, 0),
        entry("Hidden", "", 60, WLAN_AUTH_OPEN, WLAN_CIPHER_NONE, 0, false, false),
        entry("Cafe", "", 40, WLAN_AUTH_OPEN, WLAN_CIPHER_NONE, 0, false)};
    const WlanAvailableNetworkList list{quint32(items.size()), items.data()};
    const WirelessNetworkTable table = WiFiConnect::networkTable(list);
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value("Home").profileName, QString("Home"));
    QCOMPARE(table.value("Home").flags, quint8(WirelessNetwork::SecurityEnabled | WirelessNetwork::HasProfile));
    QVERIFY(!table.contains("Hidden"));
    QCOMPARE(table.value("Cafe").flags, quint8(0));
}

void TestWirelessTables::entriesBecomeNetworks()
{
    // The SSID bytes are the UTF-8 for "café ☕" and become the table key as text. A quality of 250
    // is capped at 100 in the table, and the unknown algorithm code 42 yields empty texts.
    std::vector<WlanAvailableNetwork> items{
        entry("caf\xc3\xa9 \xe2\x98\x95", "", 73, WLAN_AUTH_WPA_PSK, WLAN_CIPHER_TKIP, WLAN_NETWORK_CONNECTED),
        entry("Odd", "", 250, 42, 42, 0)};
    const WlanAvailableNetworkList list{quint32(items.size()), items.data()};
    const WirelessNetworkTable table = WiFiConnect::networkTable(list);
    const WirelessNetwork cafe = table.value(QString::fromUtf8("café ☕"));
    QCOMPARE(cafe.signal, quint8(73));
    QCOMPARE(cafe.authentication, QString("WPAPSK"));
    QCOMPARE(cafe.encryption, QString("TKIP"));
    // The WLAN_NETWORK_CONNECTED flag becomes Connected, and securityEnabled, which defaults to
    // true in entry, adds SecurityEnabled.
    QCOMPARE(cafe.flags, quint8(WirelessNetwork::SecurityEnabled | WirelessNetwork::Connected));
    const WirelessNetwork odd = table.value("Odd");
    QCOMPARE(odd.signal, quint8(100));
    QVERIFY(odd.authentication.isEmpty() && odd.encryption.isEmpty());
}

void TestWirelessTables::hostedNetworkStates_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<quint32>("reported");
    QTest::addColumn<int>("next");
    using S = WiFiHostedNetwork;
    const quint32 unavailable = WLAN_HOSTED_NETWORK_UNAVAILABLE;
    const quint32 idle = WLAN_HOSTED_NETWORK_IDLE;
    const quint32 active = WLAN_HOSTED_NETWORK_ACTIVE;
    // Idle stops Started and Stopping but leaves Starting alone. Active only moves Starting to
    // Started. Unavailable turns every in-progress state into Stopped. A report code outside these
    // three changes nothing.
    QTest::newRow("idle: Started stops") << int(S::Started) << idle << int(S::Stopped);
    QTest::newRow("idle: Stopping stops") << int(S::Stopping) << idle << int(S::Stopped);
    QTest::newRow("idle: Starting stays") << int(S::Starting) << idle << int(S::Starting);
    QTest::newRow("idle: Stopped stays") << int(S::Stopped) << idle << int(S::Stopped);
    QTest::newRow("active: Starting starts") << int(S::Starting) << active << int(S::Started);
    QTest::newRow("active: Stopping stays") << int(S::Stopping) << active << int(S::Stopping);
    QTest::newRow("active: Stopped stays") << int(S::Stopped) << active << int(S::Stopped);
    QTest::newRow("unavailable: Started stops") << int(S::Started) << unavailable << int(S::Stopped);
    QTest::newRow("unavailable: Starting stops") << int(S::Starting) << unavailable << int(S::Stopped);
    QTest::newRow("unavailable: Stopping stops") << int(S::Stopping) << unavailable << int(S::Stopped);
    QTest::newRow("unknown report changes nothing") << int(S::Started) << quint32(9) << int(S::Started);
}

void TestWirelessTables::hostedNetworkStates()
{
    QFETCH(int, current);
    QFETCH(quint32, reported);
    QFETCH(int, next);
    QCOMPARE(int(WiFiHostedNetwork::nextState(WiFiHostedNetwork::State(current), reported)), next);
}

void TestWirelessTables::networkNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // The limit is 1 to 32 bytes of UTF-8. Since "é" takes two bytes, 16 of them fit exactly,
    // while 32 take 64 bytes.
    QTest::newRow("default") << "Tarnwick" << true;
    QTest::newRow("32 ASCII characters") << QString(32, 'a') << true;
    QTest::newRow("33 ASCII characters") << QString(33, 'a') << false;
    QTest::newRow("16 accented characters, 32 bytes") << QString(16, QChar(0xe9)) << true;
    QTest::newRow("32 accented characters, 64 bytes") << QString(32, QChar(0xe9)) << false;
    QTest::newRow("empty") << QString() << false;
}

// The SSID counts bytes: a name of 32 characters with accents does not fit.
void TestWirelessTables::networkNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(WiFiHostedNetwork::isValidNetworkName(name.toUtf8()), valid);
}

void TestWirelessTables::passphrases_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");
    // Length is counted in characters, 8 to 63 of them. Forty "é" (80 bytes) pass, while four "é"
    // (8 bytes) fail. Bytes that are not valid UTF-8, and control characters such as a newline,
    // are refused.
    QTest::newRow("7 characters") << QByteArray("1234567") << false;
    QTest::newRow("8 characters") << QByteArray("12345678") << true;
    QTest::newRow("63 characters") << QByteArray(63, 'k') << true;
    QTest::newRow("64 characters") << QByteArray(64, 'k') << false;
    QTest::newRow("8 accented characters") << QString(8, QChar(0xe9)).toUtf8() << true;
    QTest::newRow("40 accented characters, 80 bytes") << QString(40, QChar(0xe9)).toUtf8() << true;
    QTest::newRow("4 accented characters, 8 bytes") << QString(4, QChar(0xe9)).toUtf8() << false;
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8") << false;
    QTest::newRow("control character") << QByteArray("1234\n678") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestWirelessTables::passphrases()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);
    QCOMPARE(HostedService::validPassphrase(key), valid);
}

void TestWirelessTables::keysForTheDaemon()
{
    // With true, an ASCII passphrase goes out quoted, while one with non-ASCII letters becomes the
    // hex of its PBKDF2 key over the SSID. With false, the 32 raw key bytes go out as 64 hex
    // digits.
    QCOMPARE(HostedService::pskValue("secretkey", true, "TestNet"), QByteArray("\"secretkey\""));
    // PBKDF2-HMAC-SHA1 of "mot de passe où" over "TestNet", as Python's hashlib computes it.
    QCOMPARE(HostedService::pskValue(QString::fromUtf8("mot de passe où").toUtf8(), true, "TestNet"),
             QByteArray("f5d59b410b5ef82b4159ce3e3c7c99cf6880112db0d449725fb572974747ccc7"));
    QCOMPARE(HostedService::pskValue(QByteArray(32, '\x11'), false, "TestNet"), QByteArray(32, '\x11').toHex());
}

// No application object is created, because every check here is a plain function call.
QTEST_APPLESS_MAIN(TestWirelessTables)
#include "tst_wirelesstables.moc"
