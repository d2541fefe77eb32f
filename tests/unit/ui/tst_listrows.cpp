// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the four lists: interface types and ad hoc flags, Wi-Fi order, user names, vendors and kinds, port texts.
#include "app/listrows.h"
#include "app/vendortable.h"

#include <QtEndian>
#include <QtTest>

// Each slot calls the static ListRows builders on data it builds itself; the _data slots add the
// rows that QtTest feeds to their matching tests.
class TestListRows : public QObject
{
    Q_OBJECT

private slots:
    void rowsHoldExactlyTheirRoles();
    void interfaceType_data();
    void interfaceType();
    void interfaceRowsFollowTheInterfaces();
    void macText_data();
    void macText();
    void wifiNetworkOrder_data();
    void wifiNetworkOrder();
    void wifiNetworkRowValues();
    void wifiNetworksBeyondTwoHundredFiftyFiveAreAllKept();
    void userRows_data();
    void userRows();
    void userRowsFollowTheTable();
    void portRows_data();
    void portRows();
    void emptySourcesGiveNoRows();
};

namespace {

QString key(const char *name)
{
    // The bytes are read as Latin-1, one character per byte; non-ASCII expected text below is
    // built with QStringLiteral instead.
    return QString::fromLatin1(name);
}

platform::AdapterRecord adapter(int index, const QString &name, const QString &description, int hardwareType)
{
    // Only the index, name, description and hardware type are set; every other field keeps
    // AdapterRecord's default value.
    platform::AdapterRecord record;
    record.index = index;
    record.name = name;
    record.description = description;
    record.hardwareType = hardwareType;
    return record;
}

WirelessNetwork network(const QString &name, int signal, quint8 flags = 0)
{
    WirelessNetwork n;
    n.name = name;
    // The signal is narrowed to eight bits; the tests pass values from 0 to 100.
    n.signal = quint8(signal);
    n.flags = flags;
    return n;
}

// A network given as "name:signal" with a suffix "+p" (stored profile) or "+c" (connected).
WirelessNetwork networkFromText(const QString &text)
{
    // Example: "C:20+pc" gives the name C, signal 20 and both HasProfile and Connected; "only:33"
    // has no suffix, so no flags; a text without ":" gives signal 0, because value(1) returns an
    // empty string.
    const QStringList parts = text.split(QLatin1Char('+'));
    const QStringList nameSignal = parts.first().split(QLatin1Char(':'));
    quint8 flags = 0;
    if (parts.size() > 1 && parts.at(1).contains(QLatin1Char('p')))
        flags |= WirelessNetwork::HasProfile;
    if (parts.size() > 1 && parts.at(1).contains(QLatin1Char('c')))
        flags |= WirelessNetwork::Connected;
    return network(nameSignal.at(0), nameSignal.value(1).toInt(), flags);
}

QStringList names(const QList<QVariantMap> &rows)
{
    QStringList list;
    for (const QVariantMap &row : rows)
        list.append(row.value(key("name")).toString());
    return list;
}

quint32 networkOrder(const char *dotted)
{
    return qToBigEndian(QHostAddress(QString::fromLatin1(dotted)).toIPv4Address());
}

UserRecord user(const QByteArray &mac, const QByteArray &hostName, bool inactive = false)
{
    UserRecord record;
    record.mac = mac;
    record.hostName = hostName;
    // The inactive flag is stored as the integer 1 or 0, not as a bool.
    record.inactive = inactive ? 1 : 0;
    return record;
}

VendorTable fixtureVendors()
{
    VendorTable vendors;
    // TARNWICK_TEST_DATA is supplied by the build; the list file has no line feed after its last
    // line, so the tests also show that the loader keeps that last line.
    vendors.load(QStringLiteral(TARNWICK_TEST_DATA "/vendors/list-without-final-lf.txt"));
    return vendors;
}

PortMappingEntry mapping(quint16 external, quint8 protocol, const char *client, quint16 internal, bool enabled,
                         const QString &description)
{
    PortMappingEntry entry;
    // Protocol 1 is shown as TCP and any other value as UDP (see portRows_data).
    entry.externalPort = external;
    entry.protocol = protocol;
    entry.internalClient = QHostAddress(QString::fromLatin1(client));
    entry.internalPort = internal;
    entry.enabled = enabled;
    entry.description = description;
    return entry;
}

QSet<QString> keySet(const QVariantMap &row)
{
    // Keys are compared as sets, so their order does not matter, but a key that appears only on
    // one side still fails.
    const QStringList keys = row.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

QSet<QString> roleSet(const QStringList &roles)
{
    return QSet<QString>(roles.begin(), roles.end());
}

} // namespace

// A key that no role names would never reach the pages, and a role without a key would
// read as undefined: each builder's keys must be its role list.
void TestListRows::rowsHoldExactlyTheirRoles()
{
    // The test needs a system interface named "lo"; each adapter below uses its index so that
    // classify matches the adapter to a real interface.
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    QVERIFY(lo.isValid());
    const auto interfaces = NetworkInterface::classify({adapter(lo.index(), key("x"), key("d"), 6)}, {lo}, 255);
    // value(0) on an empty list gives an empty map, so a builder that dropped the row fails the
    // comparison instead of crashing.
    QCOMPARE(keySet(ListRows::interfaceRows(interfaces, {}).value(0)), roleSet(ListRows::interfaceRoles()));
    QCOMPARE(keySet(ListRows::wifiNetworkRows({network(key("n"), 10)}).value(0)), roleSet(ListRows::wifiNetworkRoles()));
    const QHash<quint32, UserRecord> users{{networkOrder("192.168.51.10"), user("\x00\x1b\x63\x01\x02\x03", "h")}};
    QCOMPARE(keySet(ListRows::userRows(users, VendorTable()).value(0)), roleSet(ListRows::userRoles()));
    QCOMPARE(keySet(ListRows::portRows({mapping(80, 1, "192.168.51.10", 80, true, key("w"))}).value(0)),
             roleSet(ListRows::portRoles()));
    // The role lists carry the number order the pages rely on.
    QCOMPARE(ListRows::wifiNetworkRoles().first(), key("name"));
    QCOMPARE(ListRows::userRoles().first(), key("id"));
    QCOMPARE(ListRows::portRoles().last(), key("enabled"));
}

void TestListRows::interfaceType_data()
{
    // The rows pin down the rules: only the exact, case-sensitive description "Corvane Adapter"
    // gives corvane, whatever the type; a description starting with the case-sensitive prefix
    // "TAP-Win" gives openvpn; otherwise the Wireless type gives wireless; anything else,
    // including NotClassified, gives ethernet.
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    const int wifi = NetworkInterface::Wireless;
    const int eth = NetworkInterface::Ethernet;
    QTest::newRow("Corvane adapter, wireless") << key("Corvane Adapter") << wifi << key("corvane");
    QTest::newRow("Corvane adapter, ethernet") << key("Corvane Adapter") << eth << key("corvane");
    QTest::newRow("Corvane with more words") << key("Corvane Adapter #2") << eth << key("ethernet");
    QTest::newRow("Corvane in lower case") << key("corvane adapter") << wifi << key("wireless");
    QTest::newRow("TAP-Windows") << key("TAP-Windows Adapter V9") << eth << key("openvpn");
    QTest::newRow("TAP-Win alone, wireless") << key("TAP-Win") << wifi << key("openvpn");
    QTest::newRow("tap-win in lower case") << key("tap-windows adapter v9") << eth << key("ethernet");
    QTest::newRow("TAP-Win not at the start") << key("OpenVPN TAP-Windows") << eth << key("ethernet");
    QTest::newRow("wireless") << key("Intel Wi-Fi 6 AX200") << wifi << key("wireless");
    QTest::newRow("ethernet") << key("Realtek PCIe GbE") << eth << key("ethernet");
    QTest::newRow("not classified") << key("ppp0") << int(NetworkInterface::NotClassified) << key("ethernet");
}

void TestListRows::interfaceType()
{
    QFETCH(QString, description);
    QFETCH(int, type);
    QFETCH(QString, expected);
    QCOMPARE(ListRows::interfaceType(description, type), expected);
}

void TestListRows::interfaceRowsFollowTheInterfaces()
{
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    QVERIFY(lo.isValid());
    const int wifi = platform::kHardwareIeee80211;
    const int eth = platform::kHardwareEthernet;
    // All four adapters share the loopback index, so each one is classified against lo and all
    // four are kept.
    const auto interfaces = NetworkInterface::classify(
        {adapter(lo.index(), key("wlan0"), key("Corvane Adapter"), wifi),
         adapter(lo.index(), key("wlan1"), key("Atheros AR9271"), wifi),
         adapter(lo.index(), key("eth0"), key("TAP-Windows Adapter V9"), eth),
         adapter(lo.index(), key("wlan2"), key("Intel AX200"), wifi)},
        {lo}, 255);
    QCOMPARE(interfaces.size(), 4);
    // eth0 is listed but is not wireless; wlan2 is listed in another case only.
    const QStringList adhoc{key("wlan0"), key("eth0"), key("WLAN2")};

    // Rows follow the order of the interfaces, and only wlan0 is flagged ad hoc: eth0 is not
    // wireless, and the ad hoc names are matched with case sensitivity, so "WLAN2" does not match
    // wlan2.
    const QList<QVariantMap> rows = ListRows::interfaceRows(interfaces, adhoc);
    QCOMPARE(names(rows), (QStringList{key("wlan0"), key("wlan1"), key("eth0"), key("wlan2")}));
    const QStringList types{key("corvane"), key("wireless"), key("openvpn"), key("wireless")};
    const QList<bool> adhocFlags{true, false, false, false};
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].value(key("type")).toString(), types[i]);
        QCOMPARE(rows[i].value(key("adhoc")).toBool(), adhocFlags[i]);
        QCOMPARE(rows[i].value(key("description")).toString(), interfaces[i].description());
        // The readable name and the running state come from the system interface, which here is lo
        // for every row.
        QCOMPARE(rows[i].value(key("humanReadableName")).toString(), lo.humanReadableName());
        QCOMPARE(rows[i].value(key("running")).toBool(), lo.flags().testFlag(QNetworkInterface::IsRunning));
    }
}

void TestListRows::macText_data()
{
    // Bytes are written as lower-case hex pairs joined by colons, for any length; a single byte
    // has no colon, and an empty array gives empty text.
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QString>("expected");
    QTest::newRow("six bytes") << QByteArray::fromHex("0a0b0c0d0e0f") << key("0a:0b:0c:0d:0e:0f");
    QTest::newRow("lower case") << QByteArray::fromHex("001A2B3C4D5E") << key("00:1a:2b:3c:4d:5e");
    QTest::newRow("all ones") << QByteArray::fromHex("ffffffffffff") << key("ff:ff:ff:ff:ff:ff");
    QTest::newRow("zeros") << QByteArray(6, '\0') << key("00:00:00:00:00:00");
    QTest::newRow("two bytes") << QByteArray::fromHex("abcd") << key("ab:cd");
    QTest::newRow("one byte") << QByteArray::fromHex("ab") << key("ab");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestListRows::macText()
{
    QFETCH(QByteArray, mac);
    QFETCH(QString, expected);
    QCOMPARE(ListRows::macText(mac), expected);
}

void TestListRows::wifiNetworkOrder_data()
{
    // Each "met" entry uses the networkFromText syntax; "listed" is the order of names expected in
    // the rows.
    QTest::addColumn<QStringList>("met");
    QTest::addColumn<QStringList>("listed");
    // The order is: connected networks first, then networks with a stored profile in the order
    // they were met, then the rest by decreasing signal, with equal signals kept in the order met.
    QTest::newRow("connected, profile, then signal")
        << QStringList{"A:40", "B:10+p", "C:90+c"} << QStringList{"C", "B", "A"};
    QTest::newRow("profiles in the order met, whatever their signal")
        << QStringList{"P1:5+p", "X:99", "P2:80+p", "P3:1+p"} << QStringList{"P1", "P2", "P3", "X"};
    QTest::newRow("others by decreasing signal")
        << QStringList{"W:10", "S:100", "M:55", "Z:0"} << QStringList{"S", "M", "W", "Z"};
    QTest::newRow("equal signals in the order met")
        << QStringList{"X1:50", "X2:70", "X3:50", "X4:50"} << QStringList{"X2", "X1", "X3", "X4"};
    QTest::newRow("connected with a profile is first")
        << QStringList{"P:90+p", "C:20+pc"} << QStringList{"C", "P"};
    QTest::newRow("a single network") << QStringList{"only:33"} << QStringList{"only"};
}

void TestListRows::wifiNetworkOrder()
{
    QFETCH(QStringList, met);
    QFETCH(QStringList, listed);
    QList<WirelessNetwork> networks;
    for (const QString &text : met)
        networks.append(networkFromText(text));
    QCOMPARE(names(ListRows::wifiNetworkRows(networks)), listed);
}

void TestListRows::wifiNetworkRowValues()
{
    WirelessNetwork open = network(key("Café libre"), 73);
    open.authentication = key("open");
    open.encryption = key("none");
    WirelessNetwork home = network(key("Maison"), 88, WirelessNetwork::SecurityEnabled | WirelessNetwork::HasProfile);
    home.profileName = key("trnwick-Maison");
    home.authentication = key("WPA2PSK");
    home.encryption = key("AES");

    // Maison is listed first because it has a profile; the open network follows.
    const QList<QVariantMap> rows = ListRows::wifiNetworkRows({open, home});
    QCOMPARE(rows.size(), 2);
    const QVariantMap expectedHome{{key("name"), key("Maison")},           {key("signal"), 88},
                                   {key("secured"), true},                 {key("authentication"), key("WPA2PSK")},
                                   {key("encryption"), key("AES")},        {key("profile"), true},
                                   {key("connected"), false}};
    const QVariantMap expectedOpen{{key("name"), key("Café libre")},       {key("signal"), 73},
                                   {key("secured"), false},                {key("authentication"), key("open")},
                                   {key("encryption"), key("none")},       {key("profile"), false},
                                   {key("connected"), false}};
    QCOMPARE(rows[0], expectedHome);
    QCOMPARE(rows[1], expectedOpen);
    // The signal must be stored as an int, not as the eight-bit value the network holds.
    QCOMPARE(rows[0].value(key("signal")).userType(), int(QMetaType::Int));
}

// With 16-bit keys, the profile network met at position 299 would get key 300 and sort
// after strong networks met early (key 256 + n), and keys would collide.
void TestListRows::wifiNetworksBeyondTwoHundredFiftyFiveAreAllKept()
{
    QList<WirelessNetwork> networks;
    for (int i = 0; i < 299; ++i)
        networks.append(network(QStringLiteral("n%1").arg(i), 100 - i % 101));
    networks.append(network(key("late profile"), 1, WirelessNetwork::HasProfile));

    const QStringList listed = names(ListRows::wifiNetworkRows(networks));
    // All 300 networks are kept and no two rows share a name, so none is dropped or duplicated
    // past the 255th.
    QCOMPARE(listed.size(), 300);
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), 300);
    // The late network has signal 1 but a profile, so it comes before every network without one.
    QCOMPARE(listed.first(), key("late profile"));
    // Signal 100 was met at 0, 101 and 202: they follow in that order.
    QCOMPARE(listed.mid(1, 3), (QStringList{key("n0"), key("n101"), key("n202")}));
    QCOMPARE(listed.last(), key("n201")); // signal 0, the last of the three met with it
}

void TestListRows::userRows_data()
{
    // The first four columns build the user record; the last three are the expected hostname,
    // vendor and device values of the row.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QByteArray>("hostName");
    QTest::addColumn<bool>("inactive");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("device");

    QTest::newRow("host name, multi-device vendor")
        << key("192.168.51.10") << QByteArray::fromHex("001b63a1b2c3") << QByteArray("iPad") << false << key("iPad")
        << key("Apple, Inc.") << key("multi");
    // Without a host name, the MAC text is shown instead; a MAC that the fixture table does not
    // list gives an empty vendor and the kind computer.
    QTest::newRow("no host name: the MAC, unknown vendor")
        << key("192.168.51.11") << QByteArray::fromHex("0a0b0c0d0e0f") << QByteArray() << false
        << key("0a:0b:0c:0d:0e:0f") << QString() << key("computer");
    QTest::newRow("idle console")
        << key("192.168.51.200") << QByteArray::fromHex("0009bf123456") << QByteArray("switch") << true
        << key("switch") << key("Nintendo Co., Ltd.") << key("console");
    QTest::newRow("smartphone")
        << key("10.0.0.2") << QByteArray::fromHex("F4D9FB000001") << QByteArray("galaxy") << false << key("galaxy")
        << key("Samsung Electronics Co.,Ltd") << key("smartphone");
    // A vendor found in the table but with no kind attached still falls back to computer.
    QTest::newRow("vendor without a kind")
        << key("192.168.51.12") << QByteArray::fromHex("000000123456") << QByteArray("printer") << false
        << key("printer") << key("XEROX CORPORATION") << key("computer");
    // The host name bytes are decoded as UTF-8, and the vendor name is read from the file as
    // UTF-8.
    QTest::newRow("UTF-8 host name and vendor")
        << key("192.168.51.13") << QByteArray::fromHex("0a1b2c000000") << QByteArray("Jürgens-PC") << false
        << QStringLiteral("Jürgens-PC") << QStringLiteral("Müller Elektronik GmbH – Fürth") << key("computer");
}

void TestListRows::userRows()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, mac);
    QFETCH(QByteArray, hostName);
    QFETCH(bool, inactive);
    QFETCH(QString, hostname);
    QFETCH(QString, vendor);
    QFETCH(QString, device);

    // The local key shadows the key() helper, so the calls below reach it as ::key.
    const quint32 key = networkOrder(address.toLatin1().constData());
    const QList<QVariantMap> rows = ListRows::userRows({{key, user(mac, hostName, inactive)}}, fixtureVendors());
    QCOMPARE(rows.size(), 1);
    const QVariantMap &row = rows.first();
    QCOMPARE(row.value(::key("address")).toString(), address);
    QCOMPARE(row.value(::key("hostname")).toString(), hostname);
    QCOMPARE(row.value(::key("vendor")).toString(), vendor);
    QCOMPARE(row.value(::key("device")).toString(), device);
    QCOMPARE(row.value(::key("idle")).toBool(), inactive);
    // The id is the table key, read as a signed integer.
    QCOMPARE(row.value(::key("id")).userType(), int(QMetaType::Int));
    QCOMPARE(row.value(::key("id")).toInt(), qint32(key));
}

void TestListRows::userRowsFollowTheTable()
{
    QHash<quint32, UserRecord> users;
    for (int i = 1; i <= 20; ++i)
        users.insert(networkOrder(QStringLiteral("192.168.51.%1").arg(i).toLatin1().constData()),
                     user(QByteArray::fromHex("020000000000") + char(i), QByteArray()));
    const QList<QVariantMap> rows = ListRows::userRows(users, VendorTable());
    QCOMPARE(rows.size(), users.size());
    int i = 0;
    // Rows must come out in the hash's own iteration order, one per entry, with the address text
    // rebuilt from the key.
    for (auto it = users.constBegin(); it != users.constEnd(); ++it, ++i) {
        QCOMPARE(rows[i].value(key("id")).toInt(), qint32(it.key()));
        QCOMPARE(rows[i].value(key("address")).toString(), QHostAddress(qFromBigEndian(it.key())).toString());
    }
}

void TestListRows::portRows_data()
{
    // The protocol is added as an int and narrowed to eight bits when the mapping is built.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("protocolText");
    // The id is the external port followed by the protocol text, so 8080 over TCP gives "8080TCP".
    QTest::newRow("TCP") << 1 << true << key("8080TCP") << key("TCP");
    QTest::newRow("UDP") << 2 << false << key("8080UDP") << key("UDP");
    // Any protocol other than 1, including 0 and 17, reads as UDP.
    QTest::newRow("0 reads as UDP") << 0 << true << key("8080UDP") << key("UDP");
    QTest::newRow("17 reads as UDP") << 17 << true << key("8080UDP") << key("UDP");
}

void TestListRows::portRows()
{
    QFETCH(int, protocol);
    QFETCH(bool, enabled);
    QFETCH(QString, id);
    QFETCH(QString, protocolText);
    const QList<QVariantMap> rows = ListRows::portRows(
        {mapping(8080, quint8(protocol), "192.168.51.10", 80, enabled, key("Serveur web")),
         mapping(65535, quint8(protocol), "10.0.0.254", 1, !enabled, QString())});
    QCOMPARE(rows.size(), 2);
    const QVariantMap expected{{key("id"), id},
                               {key("description"), key("Serveur web")},
                               {key("external"), key("8080")},
                               {key("internal"), key("192.168.51.10:80")},
                               {key("protocol"), protocolText},
                               {key("enabled"), enabled}};
    QCOMPARE(rows[0], expected);
    QCOMPARE(rows[1].value(key("external")).toString(), key("65535"));
    QCOMPARE(rows[1].value(key("internal")).toString(), key("10.0.0.254:1"));
    QCOMPARE(rows[1].value(key("enabled")).toBool(), !enabled);
}

void TestListRows::emptySourcesGiveNoRows()
{
    // An ad hoc name list alone produces no rows: rows come only from interfaces.
    QVERIFY(ListRows::interfaceRows({}, {key("wlan0")}).isEmpty());
    QVERIFY(ListRows::wifiNetworkRows({}).isEmpty());
    QVERIFY(ListRows::userRows({}, fixtureVendors()).isEmpty());
    QVERIFY(ListRows::portRows({}).isEmpty());
}

// The builders need no GUI application object, so the test runs without one.
QTEST_GUILESS_MAIN(TestListRows)
#include "tst_listrows.moc"
