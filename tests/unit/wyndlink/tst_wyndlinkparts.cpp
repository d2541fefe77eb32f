// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi Direct library's parts in tables: the P2P device's events, what a group's end
// and a refusal mean, the control directory read from settings files that QSettings itself
// wrote, UTF-16 texts and result codes.
#include "wyndlink/ctrlchannel.h"
#include "wyndlink/groupoutcome.h"
#include "wyndlink/groupowner.h"
#include "wyndlink/hoststore.h"
#include "wyndlink/p2pevent.h"
#include "wyndlink/resultcode.h"
#include "wyndlink/utf16text.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::string)

class TestWyndlinkParts : public QObject
{
    Q_OBJECT

private slots:
    // Each slot ending in _data fills a table, and QtTest runs the slot of the same name without
    // the suffix once per row, taking the columns through QFETCH.
    void events_data();
    void events();
    void groupEnds_data();
    void groupEnds();
    void socketNames();
    void storeValues_data();
    void storeValues();
    void storeLookups();
    void utf16_data();
    void utf16();
    void resultCodes();
};

void TestWyndlinkParts::events_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("parsed"); // kind|interface|owner|reason|mac, or "none"
    // Only the kind, the interface, the owner flag, the reason and the MAC are compared: the role
    // word GO gives an owner flag of 1, while the ssid, freq and passphrase fields and the
    // trailing flag are not checked.
    QTest::newRow("group started") << QByteArray("<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"Caf\\xc3\\xa9 1\" freq=2412 "
                                                 "passphrase=\"12345678\" go_dev_addr=02:00:00:00:01:00 [PERSISTENT]")
                                   << "started|p2p-wlan0-0|1||";
    // The role word client gives an owner flag of 0, so a group this device merely joined is told
    // apart from one it owns.
    QTest::newRow("started as client") << QByteArray("<3>P2P-GROUP-STARTED p2p-wlan0-1 client ssid=\"x\" freq=2412")
                                       << "started|p2p-wlan0-1|0||";
    // A newline at the end of the message must not stop the event from being recognised.
    QTest::newRow("started, line end") << QByteArray("<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"x\"\n")
                                       << "started|p2p-wlan0-0|1||";
    // A started event with no role word after the interface name is rejected as a whole.
    QTest::newRow("started without role") << QByteArray("<3>P2P-GROUP-STARTED p2p-wlan0-0") << "none";
    QTest::newRow("removed on request") << QByteArray("<3>P2P-GROUP-REMOVED p2p-wlan0-0 GO reason=REQUESTED")
                                        << "removed|p2p-wlan0-0|1|REQUESTED|";
    QTest::newRow("removed, unavailable") << QByteArray("<3>P2P-GROUP-REMOVED p2p-wlan0-0 GO reason=UNAVAILABLE")
                                          << "removed|p2p-wlan0-0|1|UNAVAILABLE|";
    // With no reason= field the event still parses, and the reason stays empty.
    QTest::newRow("removed without reason") << QByteArray("<3>P2P-GROUP-REMOVED p2p-wlan0-0 GO")
                                            << "removed|p2p-wlan0-0|1||";
    // A formation failure names no interface, so only its kind is set.
    QTest::newRow("formation failure") << QByteArray("<3>P2P-GROUP-FORMATION-FAILURE") << "formation||0||";
    // The MAC comes back in lower case, whatever case the message used.
    QTest::newRow("station") << QByteArray("<3>AP-STA-CONNECTED 02:AA:bb:00:00:01") << "connected||0||02:aa:bb:00:00:01";
    // A trailing p2p_dev_addr field is ignored; the station's own MAC, the first one, is kept.
    QTest::newRow("P2P client station")
        << QByteArray("<3>AP-STA-CONNECTED 02:aa:bb:00:00:01 p2p_dev_addr=02:aa:bb:00:00:02")
        << "connected||0||02:aa:bb:00:00:01";
    QTest::newRow("station leaves")
        << QByteArray("<3>AP-STA-DISCONNECTED 02:aa:bb:00:00:01 p2p_dev_addr=00:00:00:00:00:00")
        << "disconnected||0||02:aa:bb:00:00:01";
    // A station event is rejected unless it carries six colon-separated pairs of hex digits: a
    // missing MAC, a short last pair and dashes all give none.
    QTest::newRow("station without MAC") << QByteArray("<3>AP-STA-CONNECTED") << "none";
    QTest::newRow("station, broken MAC") << QByteArray("<3>AP-STA-CONNECTED 02:aa:bb:00:00:0") << "none";
    QTest::newRow("station, dashes") << QByteArray("<3>AP-STA-CONNECTED 02-aa-bb-00-00-01") << "none";
    QTest::newRow("terminating") << QByteArray("<3>CTRL-EVENT-TERMINATING") << "terminating||0||";
    QTest::newRow("other event") << QByteArray("<3>CTRL-EVENT-SCAN-RESULTS ") << "none";
    // Without the <level> prefix the line counts as a reply, not an event.
    QTest::newRow("a reply") << QByteArray("P2P-GROUP-STARTED p2p-wlan0-0 GO") << "none";
    // The IFNAME= prefix of the global form also keeps a line from parsing.
    QTest::newRow("global form") << QByteArray("IFNAME=p2p-dev-wlan0 <3>P2P-GROUP-STARTED p2p-wlan0-0 GO") << "none";
    QTest::newRow("level only") << QByteArray("<3>") << "none";
    QTest::newRow("broken level") << QByteArray("<x>P2P-GROUP-STARTED p2p-wlan0-0 GO") << "none";
}

void TestWyndlinkParts::events()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, parsed);
    // A std::nullopt result is what the rows marked none expect.
    const std::optional<P2pEvent> event = P2pEvent::parse(message.toStdString());
    if (parsed == QLatin1String("none")) {
        QVERIFY(!event);
        return;
    }
    QVERIFY(event);
    // The table is indexed by the integer value of the kind, so its order must follow the
    // enumerators of P2pEvent's kind; for example, kind 3 prints as connected.
    static const char *const kinds[] = {"started", "removed", "formation", "connected", "disconnected", "terminating"};
    // QString::number prints the owner flag as 1 or 0, which is what the middle field of each
    // expected string holds.
    const QString seen = QStringList{QLatin1String(kinds[int(event->kind)]), QString::fromStdString(event->interfaceName),
                                     QString::number(event->groupOwner), QString::fromStdString(event->reason),
                                     QString::fromStdString(event->mac)}
                             .join(QLatin1Char('|'));
    QCOMPARE(seen, parsed);
}

void TestWyndlinkParts::groupEnds_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("detail");
    // Only a removal on request counts as stopped, with detail 0; every other cause is an abort.
    QTest::newRow("removed on request") << "REQUESTED" << int(WYNDLINK_STATUS_STOPPED) << 0;
    QTest::newRow("radio went") << "UNAVAILABLE" << int(WYNDLINK_STATUS_ABORTED) << 22;
    QTest::newRow("channel taken") << "FREQ_CONFLICT" << int(WYNDLINK_STATUS_ABORTED) << 23;
    QTest::newRow("formation failed") << "FORMATION_FAILED" << int(WYNDLINK_STATUS_ABORTED) << 24;
    QTest::newRow("idle") << "IDLE" << int(WYNDLINK_STATUS_ABORTED) << 24;
    QTest::newRow("no reason") << "" << int(WYNDLINK_STATUS_ABORTED) << 24;
    // A refusal shares a detail code with one of the removal causes: radio off with UNAVAILABLE
    // (22), another group on the radio with FREQ_CONFLICT (23), and radio on with the fallback
    // (24).
    QTest::newRow("refused, radio off") << "refused:off" << int(WYNDLINK_STATUS_ABORTED) << 22;
    QTest::newRow("refused, radio on") << "refused:on" << int(WYNDLINK_STATUS_ABORTED) << 24;
    QTest::newRow("refused, another group on the radio") << "refused:busy" << int(WYNDLINK_STATUS_ABORTED) << 23;
}

void TestWyndlinkParts::groupEnds()
{
    QFETCH(QString, cause);
    QFETCH(int, status);
    QFETCH(int, detail);
    // The text after refused: sets the two flags: off makes the first true, busy makes the second
    // true, and on leaves both false. Any other cause, the empty one included, goes to removed as
    // it stands.
    const Report report = cause.startsWith(QLatin1String("refused:"))
        ? GroupOutcome::refused(cause.endsWith(QLatin1String("off")), cause.endsWith(QLatin1String("busy")))
        : GroupOutcome::removed(cause.toStdString());
    // Each outcome in the table must be a status report, never another kind of Report.
    QCOMPARE(int(report.kind), int(Report::Kind::Status));
    QCOMPARE(int(report.status), status);
    QCOMPARE(int(report.detail), detail);
}

// Which sockets of the control directory are P2P devices, and which are the groups of one
// radio (whose presence makes a refused start "resource in use"); plain files never count.
void TestWyndlinkParts::socketNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A group of wls10 must not count for wls1. The suffixes p2p-wls1-, p2p-wls1-x and p2p-wls1-0a
    // must not count at all, because the part after the last dash has to be all digits.
    const QStringList sockets{"wls1", "p2p-dev-wls1", "p2p-dev-wls10", "p2p-wls1-0", "p2p-wls1-12", "p2p-wls10-0",
                              "p2p-wls1-", "p2p-wls1-x", "p2p-wls1-0a"};
    std::vector<int> fds;
    for (const QString &name : sockets) {
        // Binding makes each name a real socket in the directory, because the lookups check for
        // sockets and not just names.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(dir.filePath(name)).constData(), sizeof address.sun_path);
        QVERIFY(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        fds.push_back(fd);
    }
    // This file has the name of a valid group, so leaving it out shows that the lookup tests the
    // file's type.
    QFile plain(dir.filePath("p2p-wls1-3"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::string directory = QFile::encodeName(dir.path()).toStdString();
    // The vectors are compared in order, so the names must come back in exactly this order.
    QCOMPARE(GroupOwner::deviceNames(directory), (std::vector<std::string>{"p2p-dev-wls1", "p2p-dev-wls10"}));
    QCOMPARE(GroupOwner::groupNames(directory, "wls1"), (std::vector<std::string>{"p2p-wls1-0", "p2p-wls1-12"}));
    QCOMPARE(GroupOwner::groupNames(directory, "wls10"), std::vector<std::string>{"p2p-wls10-0"});
    QCOMPARE(GroupOwner::groupNames(directory, "wls2"), std::vector<std::string>());
    // A directory that does not exist gives an empty list, not an error.
    QCOMPARE(GroupOwner::groupNames(dir.filePath("missing").toStdString(), "wls1"), std::vector<std::string>());
    for (const int fd : fds)
        ::close(fd);
}

void TestWyndlinkParts::storeValues_data()
{
    QTest::addColumn<QString>("directory");
    // Each row holds characters that QSettings may quote or escape when it writes an INI file.
    // iniValue must undo that and give back exactly the text that was stored.
    QTest::newRow("plain path") << "/run/wpa_supplicant";
    QTest::newRow("blank inside") << "/tmp/a b/ctrl";
    QTest::newRow("leading blank") << " /tmp/lead";
    QTest::newRow("comma") << "/tmp/a,b";
    QTest::newRow("quote and backslash") << "/tmp/\"q\"\\b";
    QTest::newRow("Latin-1 letter then a hex digit") << QStringLiteral("/tmp/caf\u00e91");
    QTest::newRow("CJK") << QStringLiteral("/tmp/\u4e2d\u6587");
    QTest::newRow("beyond the first plane") << QStringLiteral("/tmp/\U0001F600a");
    QTest::newRow("semicolon and hash") << "/tmp/x;y#z";
    QTest::newRow("equals") << "/tmp/k=v";
}

// The file is written by QSettings, the program's own writer of it.
void TestWyndlinkParts::storeValues()
{
    QFETCH(QString, directory);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString file = scratch.filePath("TarnwickSystem.conf");
    {
        QSettings settings(file, QSettings::IniFormat);
        // These are decoys: another key in the same group and the same key in another group must
        // not be what the lookup returns.
        settings.setValue("wlan/globalControlSocket", "/tmp/other");
        settings.setValue("wlan/controlDirectory", directory);
        settings.setValue("hostedNetwork/controlDirectory", "/tmp/not this one");
    }
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const std::string text = written.readAll().toStdString();
    const std::optional<std::string> value = HostStore::iniValue(text, "wlan", "controlDirectory");
    QVERIFY2(value, text.c_str());
    QCOMPARE(QString::fromStdString(*value), directory);
}

void TestWyndlinkParts::storeLookups()
{
    // The same key sits in two sections; the text also has a comment line, an unquoted list and
    // blanks around both = and the value.
    const std::string text = "[general]\ncontrolDirectory=/tmp/general\n[wlan]\n; a note\nlist=a, b\n"
                             "controlDirectory = /tmp/spaced \n";
    // Blanks around the value are trimmed.
    QCOMPARE(HostStore::iniValue(text, "wlan", "controlDirectory"), std::optional<std::string>("/tmp/spaced"));
    QCOMPARE(HostStore::iniValue(text, "general", "controlDirectory"), std::optional<std::string>("/tmp/general"));
    // An unquoted value containing a comma gives no value.
    QCOMPARE(HostStore::iniValue(text, "wlan", "list"), std::optional<std::string>());
    QCOMPARE(HostStore::iniValue(text, "wlan", "missing"), std::optional<std::string>());
    // An escape that decodes to a NUL character makes the value missing rather than cut short.
    QCOMPARE(HostStore::iniValue("[wlan]\ncontrolDirectory=/tmp/\\x0000\n", "wlan", "controlDirectory"),
             std::optional<std::string>());
    // An escape that decodes to a lone surrogate is rejected in the same way.
    QCOMPARE(HostStore::iniValue("[wlan]\ncontrolDirectory=\\xd83d\n", "wlan", "controlDirectory"),
             std::optional<std::string>());
}

void TestWyndlinkParts::utf16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << "Hotspot" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("two-byte") << QStringLiteral("Caf\u00e9") << true;
    QTest::newRow("three-byte") << QStringLiteral("\u4e2d\u6587") << true;
    QTest::newRow("surrogate pair") << QStringLiteral("\U0001F4F6 net") << true;
    QTest::newRow("high alone") << QString(QChar(0xD83D)) + "x" << false;
    QTest::newRow("low alone") << "x" + QString(QChar(0xDE00)) << false;
    QTest::newRow("pair reversed") << QString(QChar(0xDE00)) + QString(QChar(0xD83D)) << false;
}

void TestWyndlinkParts::utf16()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // utf16() gives the text's null-terminated UTF-16, and every valid row must convert to the
    // same bytes that Qt's own UTF-8 encoder gives.
    const std::optional<std::string> utf8 = Utf16Text::toUtf8(text.utf16());
    QCOMPARE(utf8.has_value(), valid);
    if (valid)
        QCOMPARE(QByteArray::fromStdString(*utf8), text.toUtf8());
    // A null pointer converts to an empty string, not to a failure.
    QCOMPARE(Utf16Text::toUtf8(nullptr), std::optional<std::string>(""));
}

void TestWyndlinkParts::resultCodes()
{
    QCOMPARE((Failure{8, -110}.code()), 0xFFFF9208u); // -ETIMEDOUT x 256 + 8, modulo 2^32
    // A zero result leaves only the step, so 25 with result 0 is 25.
    QCOMPARE((Failure{25, 0}.code()), 25u);
    // The step stays in the low byte even when the result is negative: -2 shifted left by 8, plus
    // 3, is 0xFFFFFE03, whose low byte is 3.
    QCOMPARE((Failure{3, -2}.code() & 0xFFu), 3u);
    // No failure at all gives code 0.
    QCOMPARE(resultCode(std::nullopt), 0u);
    // An event starts with <, one or more digits and >; <12> shows that several digits are
    // allowed.
    QVERIFY(CtrlChannel::isEvent("<3>CTRL-EVENT-TERMINATING"));
    QVERIFY(CtrlChannel::isEvent("<12>X"));
    QVERIFY(!CtrlChannel::isEvent("OK\n"));
    // Empty angle brackets and a missing > both fail the test for an event.
    QVERIFY(!CtrlChannel::isEvent("<>X"));
    QVERIFY(!CtrlChannel::isEvent("<3X"));
}

// Q_OBJECT in a .cpp file needs the moc output included here, and the GUI-less main runs every
// slot with a QCoreApplication.
QTEST_GUILESS_MAIN(TestWyndlinkParts)
#include "tst_wyndlinkparts.moc"
