// SPDX-License-Identifier: GPL-3.0-or-later
// The program's side of the Wi-Fi Direct access point: the DHCP request of a joining device
// (golden files), the addresses in order of first appearance and the 252-device limit, the
// checks on device identifiers, the state table, how the host describes Wi-Fi Direct radios
// and groups, and the binding of the real library file (missing, failing init, working).
#include "platform/wifidirect.h"
#include "wireless/directdevices.h"
#include "wireless/directdhcprequest.h"
#include "wireless/wyndlink.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads a hex dump, dropping lines that start with '#' after trimming and joining the rest before
// decoding. A file that cannot be opened yields an empty array, which the 328-byte size check in
// dhcpRequest rejects.
QByteArray golden(const QString &name)
{
    QFile file(QStringLiteral(TARNWICK_TEST_DATA "/wyndlink/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QByteArray hex;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith('#'))
            hex += line;
    }
    return QByteArray::fromHex(hex);
}

// Converts dotted IPv4 text to the host-order number that DirectDevices and DirectDhcpRequest use.
quint32 ip(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// The identifier in a heap block of exactly its length and terminator, so that a read past
// its end is a read past the block (which AddressSanitizer reports).
std::vector<char16_t> exactIdentifier(const QString &text)
{
    // Copies the UTF-16 code units and adds a zero terminator, so deviceKey receives a
    // null-terminated pointer with nothing after it.
    std::vector<char16_t> units(text.utf16(), text.utf16() + text.size());
    units.push_back(0);
    units.shrink_to_fit();
    return units;
}

QByteArray keyOf(const QString &identifier)
{
    const std::vector<char16_t> units = exactIdentifier(identifier);
    // "none" stands for an absent key, so every data row can name an expected QByteArray.
    return DirectDevices::deviceKey(units.data()).value_or("none");
}

// A Unix datagram socket bound at `path`, as wpa_supplicant's are.
int bindSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The address is zero-initialised beforehand, so the copied path without its own terminator
    // still ends in a zero byte.
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    // A failed socket call leaves fd at -1, which makes bind fail too, so either failure returns
    // -1.
    return ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? fd : -1;
}

// A library resolver for the library file the build made.
std::unique_ptr<WlanResolver> libraryAt(const QString &path)
{
    return std::make_unique<WlanLibrary>(QStringList{path});
}

} // namespace

// Tests that start the library depend on QCoreApplication's event loop, because state changes
// reported from the library's thread arrive as queued signals.
class TestWiFiDirect : public QObject
{
    Q_OBJECT

private slots:
    void dhcpRequest_data();
    void dhcpRequest();
    void addressesInOrderOfFirstAppearance();
    void tableHolds252Devices();
    void identifierChecks_data();
    void identifierChecks();
    void nullIdentifierHasNoKey();
    void stateAfterReport_data();
    void stateAfterReport();
    void descriptions_data();
    void descriptions();
    void factsFromTheControlDirectory();
    void missingLibraryFile();
    void libraryWhoseInitFailsStaysUnavailable();
    void boundLibraryReportsItsStates();
};

void TestWiFiDirect::dhcpRequest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<quint32>("address");
    // The first and last rows use .2 and .253, the two ends of the range that tableHolds252Devices
    // fills.
    QTest::newRow("first device") << "dhcp-request-first-device.hex" << QByteArray::fromHex("021122334455")
                                  << ip("192.168.137.2");
    QTest::newRow("last device") << "dhcp-request-last-device.hex" << QByteArray::fromHex("acde480011ff")
                                 << ip("192.168.137.253");
}

void TestWiFiDirect::dhcpRequest()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, mac);
    QFETCH(quint32, address);
    const QByteArray expected = golden(file);
    QCOMPARE(expected.size(), 328);
    // Both sides are shown as spaced hex, so a failure points at the differing bytes. The size
    // check above ensures the golden file was complete.
    QCOMPARE(DirectDhcpRequest::build(mac, address).toHex(' '), expected.toHex(' '));
}

void TestWiFiDirect::addressesInOrderOfFirstAppearance()
{
    DirectDevices devices;
    const QList<QPair<QByteArray, const char *>> seen{{"021122334455", "192.168.137.2"},
                                                      {"02aabbccddee", "192.168.137.3"},
                                                      {"021122334455", "192.168.137.2"},
                                                      {"0a0b0c0d0e0f", "192.168.137.4"},
                                                      {"02aabbccddee", "192.168.137.3"}};
    for (const auto &[key, address] : seen)
        QCOMPARE(QHostAddress(devices.addressFor(key).value_or(0)).toString(), QString::fromLatin1(address));
    QCOMPARE(devices.size(), 3);
}

void TestWiFiDirect::tableHolds252Devices()
{
    DirectDevices devices;
    std::optional<quint32> last;
    // The keys end in the two hex digits 00 through fb. Device n gets .2 + n, so the 252nd (n =
    // 251) lands on .253.
    for (int n = 0; n < 252; ++n)
        last = devices.addressFor(QByteArray("0200000000") + QByteArray::number(n, 16).rightJustified(2, '0'));
    QCOMPARE(QHostAddress(last.value_or(0)).toString(), QStringLiteral("192.168.137.253"));
    // Once the table is full, a new key is refused and the size stays at 252.
    QCOMPARE(devices.addressFor("02aaaaaaaaaa"), std::optional<quint32>());
    QCOMPARE(devices.size(), 252);
    // Keys already in a full table keep their addresses.
    QCOMPARE(devices.addressFor("020000000000"), std::optional<quint32>(ip("192.168.137.2")));
    QCOMPARE(devices.addressFor("0200000000fb"), std::optional<quint32>(ip("192.168.137.253")));
}

void TestWiFiDirect::identifierChecks_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("key");
    // The rows show that the eleven characters before the MAC are counted but not compared:
    // "WiFiDirecX#" is accepted, while "WiFiDirec#" moves the MAC one place early and is refused.
    // Text after the MAC is allowed. The MAC must be six colon-separated pairs of ASCII hex
    // digits, and upper case is folded to lower. A non-ASCII digit, a blank, a dash or misplaced
    // colons all yield no key.
    QTest::newRow("library form") << "WiFiDirect#02:11:22:33:44:55" << QByteArray("021122334455");
    QTest::newRow("upper case") << "WiFiDirect#AC:DE:48:00:11:FF" << QByteArray("acde480011ff");
    QTest::newRow("longer identifier") << "WiFiDirect#02:11:22:33:44:55#GO" << QByteArray("021122334455");
    QTest::newRow("another prefix") << "WiFiDirecX#02:11:22:33:44:55" << QByteArray("021122334455");
    QTest::newRow("one character short") << "WiFiDirect#02:11:22:33:44:5" << QByteArray("none");
    QTest::newRow("prefix only") << "WiFiDirect#" << QByteArray("none");
    QTest::newRow("empty") << "" << QByteArray("none");
    QTest::newRow("colons moved") << "WiFiDirect#021:122:334:455:" << QByteArray("none");
    QTest::newRow("dashes") << "WiFiDirect#02-11-22-33-44-55" << QByteArray("none");
    QTest::newRow("not hex") << "WiFiDirect#02:11:22:33:44:5g" << QByteArray("none");
    QTest::newRow("blank in a pair") << "WiFiDirect#02:11:22: 3:44:55" << QByteArray("none");
    QTest::newRow("MAC one place early") << "WiFiDirec#02:11:22:33:44:55" << QByteArray("none");
    QTest::newRow("wide digit") << QStringLiteral("WiFiDirect#02:11:22:33:44:5\u0665") << QByteArray("none");
}

void TestWiFiDirect::identifierChecks()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, key);
    QCOMPARE(keyOf(identifier), key);
}

void TestWiFiDirect::nullIdentifierHasNoKey()
{
    // A null identifier yields no key instead of being read.
    QVERIFY(!DirectDevices::deviceKey(nullptr));
}

void TestWiFiDirect::stateAfterReport_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("next");
    // Status 0 leaves the state alone, 1 gives Started, 2, 3 and 4 give Stopped whatever the
    // current state, and a status outside 0 to 4 keeps the current state.
    QTest::newRow("created changes nothing") << int(Wyndlink::Starting) << 0 << int(Wyndlink::Starting);
    QTest::newRow("started") << int(Wyndlink::Starting) << 1 << int(Wyndlink::Started);
    QTest::newRow("stopped") << int(Wyndlink::Stopping) << 2 << int(Wyndlink::Stopped);
    QTest::newRow("stopped while started") << int(Wyndlink::Started) << 2 << int(Wyndlink::Stopped);
    QTest::newRow("aborted") << int(Wyndlink::Started) << 3 << int(Wyndlink::Stopped);
    QTest::newRow("report failed") << int(Wyndlink::Starting) << 4 << int(Wyndlink::Stopped);
    QTest::newRow("unknown status") << int(Wyndlink::Started) << 9 << int(Wyndlink::Started);
}

void TestWiFiDirect::stateAfterReport()
{
    QFETCH(int, current);
    QFETCH(int, status);
    QFETCH(int, next);
    // States travel through int columns and are cast back, and the status is narrowed to the
    // quint8 that nextState takes.
    QCOMPARE(int(Wyndlink::nextState(Wyndlink::State(current), quint8(status))), next);
}

void TestWiFiDirect::descriptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("sockets");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("group");
    // These are the socket names of a running radio: wlan0 itself, p2p-dev-wlan0 for its P2P
    // device and p2p-wlan0-0 for a group. A radio is labelled Wi-Fi Direct only if its p2p-dev
    // socket exists. A group name is described as a group only if its own socket exists. The
    // p2p-dev name itself and a bare "p2p-" keep the plain description.
    const QStringList running{"wlan0", "p2p-dev-wlan0", "p2p-wlan0-0"};
    QTest::newRow("radio with a P2P device") << "wlan0" << running << "iwlwifi 8086:24fd (Wi-Fi Direct)" << false;
    QTest::newRow("its group") << "p2p-wlan0-0" << running << "Wi-Fi Direct group (iwlwifi 8086:24fd)" << true;
    QTest::newRow("radio without one") << "wlan1" << running << "iwlwifi 8086:24fd" << false;
    QTest::newRow("group name, no socket") << "p2p-wlan0-1" << running << "iwlwifi 8086:24fd" << false;
    QTest::newRow("radio before its daemon") << "wlan0" << QStringList{} << "iwlwifi 8086:24fd" << false;
    QTest::newRow("a link named p2p-dev") << "p2p-dev-wlan0" << running << "iwlwifi 8086:24fd" << false;
    QTest::newRow("bare prefix") << "p2p-" << QStringList{"p2p-"} << "iwlwifi 8086:24fd" << false;
}

void TestWiFiDirect::descriptions()
{
    QFETCH(QString, name);
    QFETCH(QStringList, sockets);
    QFETCH(QString, description);
    QFETCH(bool, group);
    // Facts built straight from a set of names lets these cases run without a control directory.
    const platform::wifidirect::Facts facts(QSet<QString>(sockets.begin(), sockets.end()));
    const QString described = facts.describe(name, QStringLiteral("iwlwifi 8086:24fd"));
    QCOMPARE(described, description);
    QCOMPARE(platform::wifidirect::isGroupDescription(described), group);
    // Every decorated description, and no plain one, carries kMarker.
    QCOMPARE(described.contains(QLatin1String(platform::wifidirect::kMarker)), description.contains("Wi-Fi Direct"));
}

// Only sockets count: a file or folder of that name is no P2P device.
void TestWiFiDirect::factsFromTheControlDirectory()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QList<int> fds;
    // The three names for wls1 are real sockets. For wls2, a regular file and a directory take the
    // P2P names, and read must ignore both.
    for (const char *name : {"wls1", "p2p-dev-wls1", "p2p-wls1-0"})
        fds << bindSocket(directory.filePath(QLatin1String(name)));
    // Checked after all three binds, so each socket opened can still be closed at the end.
    QVERIFY(!fds.contains(-1));
    QFile file(directory.filePath("p2p-dev-wls2"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QDir(directory.path()).mkdir("p2p-wls2-0"));
    const platform::wifidirect::Facts facts = platform::wifidirect::Facts::read(directory.path());
    QVERIFY(facts.hasDevice("wls1"));
    QVERIFY(!facts.hasDevice("wls2"));
    QVERIFY(facts.isGroup("p2p-wls1-0"));
    QVERIFY(!facts.isGroup("p2p-wls2-0"));
    QVERIFY(!facts.isGroup("wls1"));
    // A control directory that does not exist reads as having no devices rather than failing.
    QVERIFY(!platform::wifidirect::Facts::read(directory.filePath("missing")).hasDevice("wls1"));
    for (const int fd : fds)
        ::close(fd);
}

void TestWiFiDirect::missingLibraryFile()
{
    // The library file does not exist, so init fails. After that, setAvailable(true) cannot make
    // it available, start is refused, the state stays Stopped and availableChanged never fires.
    Wyndlink wyndlink(libraryAt(QStringLiteral(TARNWICK_BUILD_DIR "/no-such-library.so")));
    QSignalSpy available(&wyndlink, &Wyndlink::availableChanged);
    QVERIFY(!wyndlink.init());
    wyndlink.setAvailable(true);
    QVERIFY(!wyndlink.isAvailable());
    QVERIFY(!wyndlink.start());
    QCOMPARE(wyndlink.state(), Wyndlink::Stopped);
    QCOMPARE(available.count(), 0);
}

// The test run's machine-wide store names a control directory that does not exist, so the
// real library's WyndlinkInit fails: the library is let go, and stays unavailable.
void TestWiFiDirect::libraryWhoseInitFailsStaysUnavailable()
{
    Wyndlink wyndlink(libraryAt(QStringLiteral(TARNWICK_WYNDLINK_LIBRARY_PATH)));
    QSignalSpy available(&wyndlink, &Wyndlink::availableChanged);
    QVERIFY(!wyndlink.init());
    // A failed init unloads the library again.
    QVERIFY(!wyndlink.isLoaded());
    wyndlink.setAvailable(true);
    // The second request shows that repeated attempts to make it available also emit nothing.
    wyndlink.setAvailable(true);
    QVERIFY(!wyndlink.isAvailable());
    QCOMPARE(available.count(), 0);
    QVERIFY(!wyndlink.start());
}

// With a control directory (and no P2P device in it) the library binds; a start is taken
// and the library's report of the missing radio brings the state back to Stopped.
void TestWiFiDirect::boundLibraryReportsItsStates()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The store is written under scratch/system/Orrinsby, and XDG_CONFIG_DIRS is pointed at
    // scratch/system so the library's lookup finds this controlDirectory. The previous value is
    // saved so it can be restored at the end.
    QVERIFY(QDir(scratch.path()).mkpath("ctrl") && QDir(scratch.path()).mkpath("system/Orrinsby"));
    QFile store(scratch.filePath("system/Orrinsby/TarnwickSystem.conf"));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("[wlan]\ncontrolDirectory=" + QFile::encodeName(scratch.filePath("ctrl")) + '\n');
    store.close();
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(scratch.filePath("system")));

    Wyndlink wyndlink(libraryAt(QStringLiteral(TARNWICK_WYNDLINK_LIBRARY_PATH)));
    QSignalSpy available(&wyndlink, &Wyndlink::availableChanged);
    // Changes reported by the library's thread come queued, as to the worker.
    QList<Wyndlink::State> states;
    connect(&wyndlink, &Wyndlink::stateChanged, this, [&states](Wyndlink::State state) { states << state; });
    wyndlink.setAvailable(true); // binds it lazily
    QVERIFY(wyndlink.isLoaded());
    QVERIFY(wyndlink.isAvailable());
    QVERIFY(!wyndlink.init()); // bound already
    wyndlink.setAvailable(false);
    // Two signals fire, one for becoming available and one for setAvailable(false).
    QCOMPARE(available.count(), 2);
    wyndlink.setNetworkName(QStringLiteral("Hotspot Café"));
    wyndlink.setNetworkKey(QStringLiteral("clé du hotspot"));
    // start succeeds here even after setAvailable(false), so once the library is bound that flag
    // does not gate starting.
    QVERIFY(wyndlink.start());
    // QTRY_COMPARE spins the event loop until the queued changes arrive: Starting, then Stopped
    // when the library finds no radio in the empty control directory.
    QTRY_COMPARE(states, (QList<Wyndlink::State>{Wyndlink::Starting, Wyndlink::Stopped}));
    QCOMPARE(wyndlink.state(), Wyndlink::Stopped);
    wyndlink.setNetworkName(QString(33, QLatin1Char('x')));
    // A 33-character name exceeds the 32-byte SSID limit, so start is refused, yet the state reads
    // Starting afterwards. The stop below returns it to Stopped through the library's report.
    QVERIFY(!wyndlink.start());
    QCOMPARE(wyndlink.state(), Wyndlink::Starting);
    wyndlink.stop(); // never started: the library reports it stopped
    QTRY_COMPARE(wyndlink.state(), Wyndlink::Stopped);
    // With no group ever formed, there is no network interface.
    QVERIFY(!wyndlink.networkInterface().isValid());
    // close unloads the library, which isLoaded confirms.
    wyndlink.close();
    QVERIFY(!wyndlink.isLoaded());
    qputenv("XDG_CONFIG_DIRS", saved);
}

// A QCoreApplication is created, giving QTRY_COMPARE and the library's queued signals an event
// loop.
QTEST_GUILESS_MAIN(TestWiFiDirect)
#include "tst_wifidirect.moc"
