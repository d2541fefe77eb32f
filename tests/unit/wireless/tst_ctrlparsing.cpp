// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the control interface: SSID forms, replies and events, with and without the
// details a daemon may leave out.
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlreplies.h"
#include "wireless/wpactrl/ssidtext.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QtTest>

using OptionalBytes = std::optional<QByteArray>;
// Registers std::optional<QByteArray> so test data columns can hold it. An empty optional in a
// column marks input the parser must refuse.
Q_DECLARE_METATYPE(OptionalBytes)

class TestCtrlParsing : public QObject
{
    Q_OBJECT

private slots:
    void escapedSsids_data();
    void escapedSsids();
    void brokenEscapes_data();
    void brokenEscapes();
    void configValues_data();
    void configValues();
    void eventMessages_data();
    void eventMessages();
    void eventFields();
    void connectedEvents_data();
    void connectedEvents();
    void disconnectedEvents_data();
    void disconnectedEvents();
    void otherEvents();
    void networkList();
    void scanResults();
    void malformedLists_data();
    void malformedLists();
    void driverFlags_data();
    void driverFlags();
    void shortReplies();
    void interfaceAddCommand();
};

void TestCtrlParsing::escapedSsids_data()
{
    // "text" is the escaped form as the daemon writes it; "bytes" is the raw SSID.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << QByteArray("Home") << QByteArray("Home");
    QTest::newRow("blank inside") << QByteArray("My Net") << QByteArray("My Net");
    QTest::newRow("tab, newline, return") << QByteArray("a\\tb\\nc\\r") << QByteArray("a\tb\nc\r");
    // The C++ literals give the text \\\" (four characters) and the bytes \" (two). A backslash is
    // doubled and a quote gets a backslash.
    QTest::newRow("backslash and quote") << QByteArray("\\\\\\\"") << QByteArray("\\\"");
    QTest::newRow("escape byte") << QByteArray("\\e") << QByteArray("\033");
    // Non-ASCII bytes are written as \x with two lowercase hex digits each, so c3 a9 becomes
    // \xc3\xa9.
    QTest::newRow("UTF-8 as hex bytes") << QByteArray("caf\\xc3\\xa9") << QByteArray("caf\xc3\xa9");
    // The explicit length 3 is needed because the literal would otherwise stop at the zero byte,
    // which is written as \x00.
    QTest::newRow("zero byte") << QByteArray("a\\x00b") << QByteArray("a\0b", 3);
    // Empty text unescapes to empty bytes, not to an empty optional.
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Both ways: what the daemon writes reads back to the bytes, and the bytes write to it.
void TestCtrlParsing::escapedSsids()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(SsidText::unescape(text), OptionalBytes(bytes));
    // escape must give back the exact text, so it picks the short forms (\t, \e) wherever the test
    // data uses them.
    QCOMPARE(SsidText::escape(bytes), text);
}

void TestCtrlParsing::brokenEscapes_data()
{
    QTest::addColumn<QByteArray>("text");
    // Any unfinished or unknown escape makes the whole result an empty optional, with no partial
    // bytes.
    QTest::newRow("lone backslash at the end") << QByteArray("abc\\");
    QTest::newRow("unknown escape") << QByteArray("\\q");
    // \x needs exactly two hex digits; one digit or non-hex characters are refused.
    QTest::newRow("hex with one digit") << QByteArray("\\x4");
    QTest::newRow("hex that is none") << QByteArray("\\xzz");
}

void TestCtrlParsing::brokenEscapes()
{
    QFETCH(QByteArray, text);
    QCOMPARE(SsidText::unescape(text), OptionalBytes());
}

void TestCtrlParsing::configValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<OptionalBytes>("bytes");
    // Three value forms: plain quotes taken literally, bare hex, and P"..." holding the escaped
    // form.
    QTest::newRow("quoted") << QByteArray("\"abc\"") << OptionalBytes("abc");
    // Inside plain quotes nothing is unescaped, so the backslash and inner quote stay as bytes.
    QTest::newRow("quoted keeps inner quote and backslash") << QByteArray("\"a\\\"b\"") << OptionalBytes("a\\\"b");
    QTest::newRow("hex") << QByteArray("c3a90a") << OptionalBytes("\xc3\xa9\n");
    QTest::newRow("escaped form") << QByteArray("P\"a\\tb\"") << OptionalBytes("a\tb");
    // Hex of odd length, here three digits, is refused.
    QTest::newRow("odd hex") << QByteArray("abc") << OptionalBytes();
    QTest::newRow("one quote") << QByteArray("\"") << OptionalBytes();
    QTest::newRow("open quote") << QByteArray("\"abc") << OptionalBytes();
}

void TestCtrlParsing::configValues()
{
    QFETCH(QByteArray, value);
    QFETCH(OptionalBytes, bytes);
    QCOMPARE(SsidText::fromConfigValue(value), bytes);
    // Any accepted value, written back with toHexValue and read again, gives the same bytes.
    if (bytes)
        QCOMPARE(SsidText::fromConfigValue(SsidText::toHexValue(*bytes)), bytes);
}

void TestCtrlParsing::eventMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("isEvent");
    QTest::addColumn<QByteArray>("interfaceName");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("name");
    // An event starts with <level>, optionally after an IFNAME= prefix from the global socket.
    // name() is the first word without the trailing blank.
    QTest::newRow("interface socket") << QByteArray("<3>CTRL-EVENT-SCAN-RESULTS ") << true << QByteArray() << 3
                                      << QByteArray("CTRL-EVENT-SCAN-RESULTS");
    QTest::newRow("global socket") << QByteArray("IFNAME=wlan0 <3>AP-ENABLED ") << true << QByteArray("wlan0") << 3
                                   << QByteArray("AP-ENABLED");
    QTest::newRow("other level") << QByteArray("<2>CTRL-EVENT-TERMINATING") << true << QByteArray() << 2
                                 << QByteArray("CTRL-EVENT-TERMINATING");
    // In rows that are not events the test returns after the has_value check, so their last three
    // columns are never compared.
    QTest::newRow("a reply") << QByteArray("OK\n") << false << QByteArray() << -1 << QByteArray();
    QTest::newRow("a list reply") << QByteArray("network id / ssid / bssid / flags\n") << false << QByteArray() << -1
                                  << QByteArray();
    // "<>" without digits and an unclosed "<3" are not events.
    QTest::newRow("level without number") << QByteArray("<>TEXT") << false << QByteArray() << -1 << QByteArray();
    QTest::newRow("unclosed level") << QByteArray("<3TEXT") << false << QByteArray() << -1 << QByteArray();
    QTest::newRow("prefix without event") << QByteArray("IFNAME=wlan0") << false << QByteArray() << -1 << QByteArray();
}

void TestCtrlParsing::eventMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, isEvent);
    QFETCH(QByteArray, interfaceName);
    QFETCH(int, level);
    QFETCH(QByteArray, name);
    const std::optional<CtrlEvent> event = CtrlEvent::parse(message);
    QCOMPARE(event.has_value(), isEvent);
    // isEvent must agree with whether parse succeeds.
    QCOMPARE(CtrlEvent::isEvent(message), isEvent);
    if (!event)
        return;
    QCOMPARE(event->interfaceName, interfaceName);
    QCOMPARE(event->level, level);
    QCOMPARE(event->name(), name);
    // message() rebuilds the line so that parsing it again gives the same text.
    QCOMPARE(CtrlEvent::parse(event->message())->text, event->text);
}

void TestCtrlParsing::eventFields()
{
    // Arguments split on blanks outside quotes, giving five: id, ssid, auth_failures, duration and
    // reason. fields() strips the quotes and the backslashes before the inner quotes.
    const auto event = CtrlEvent::parse("<3>CTRL-EVENT-SSID-TEMP-DISABLED id=2 ssid=\"a \\\"b\\\" c\" auth_failures=1 "
                                        "duration=10 reason=WRONG_KEY");
    QVERIFY(event);
    QCOMPARE(event->arguments().size(), 5);
    const QMap<QByteArray, QByteArray> fields = event->fields();
    QCOMPARE(fields.value("ssid"), QByteArray("a \"b\" c"));
    QCOMPARE(fields.value("reason"), QByteArray("WRONG_KEY"));
    const auto disabled = TempDisabledEvent::parse(*event);
    QVERIFY(disabled);
    QCOMPARE(disabled->id, 2);
    QCOMPARE(disabled->ssid, QByteArray("a \"b\" c"));
    QCOMPARE(disabled->reason, QByteArray("WRONG_KEY"));
    // Without an id the temp-disabled event is refused, even though the ssid is present.
    QVERIFY(!TempDisabledEvent::parse(*CtrlEvent::parse("<3>CTRL-EVENT-SSID-TEMP-DISABLED ssid=\"x\"")));
}

void TestCtrlParsing::connectedEvents_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bssid");
    QTest::addColumn<int>("id");
    // Shared start of every valid line. The rows add an optional (auth)/(reauth) marker and the
    // bracketed id.
    const QByteArray lead = "<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed";
    QTest::newRow("with id") << lead + " [id=0 id_str=]" << true << QByteArray("02:00:00:00:01:00") << 0;
    QTest::newRow("after authentication") << lead + " (auth) [id=3 id_str=home]" << true
                                          << QByteArray("02:00:00:00:01:00") << 3;
    QTest::newRow("after reauthentication") << lead + " (reauth) [id=1 id_str=]" << true
                                            << QByteArray("02:00:00:00:01:00") << 1;
    // Without the bracket the event is still valid and id is -1.
    QTest::newRow("without bracket") << lead << true << QByteArray("02:00:00:00:01:00") << -1;
    QTest::newRow("global prefix") << "IFNAME=wlan0 " + lead + " [id=7 id_str=]" << true
                                   << QByteArray("02:00:00:00:01:00") << 7;
    // An empty address (two blanks) or a missing "completed" makes the event invalid.
    QTest::newRow("no address") << QByteArray("<3>CTRL-EVENT-CONNECTED - Connection to  completed") << false
                                << QByteArray() << -1;
    QTest::newRow("not completed") << QByteArray("<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00") << false
                                   << QByteArray() << -1;
    // ConnectedEvent refuses events with other names.
    QTest::newRow("another event") << QByteArray("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3") << false
                                   << QByteArray() << -1;
}

void TestCtrlParsing::connectedEvents()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bssid);
    QFETCH(int, id);
    const auto event = CtrlEvent::parse(message);
    // Every row is a well-formed event, so validity comes from ConnectedEvent alone.
    QVERIFY(event);
    const auto connected = ConnectedEvent::parse(*event);
    QCOMPARE(connected.has_value(), valid);
    if (!connected)
        return;
    QCOMPARE(connected->bssid, bssid);
    QCOMPARE(connected->id, id);
}

void TestCtrlParsing::disconnectedEvents_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("locally");
    // locally_generated=1 sets the flag; when the field is absent the flag is false.
    QTest::newRow("locally generated") << QByteArray("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3 "
                                                     "locally_generated=1")
                                       << true << 3 << true;
    QTest::newRow("from the access point") << QByteArray("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=15")
                                           << true << 15 << false;
    // bssid may be missing, but reason must be present and numeric.
    QTest::newRow("no bssid") << QByteArray("<3>CTRL-EVENT-DISCONNECTED reason=4") << true << 4 << false;
    QTest::newRow("no reason") << QByteArray("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00") << false << 0
                               << false;
    QTest::newRow("reason not a number") << QByteArray("<3>CTRL-EVENT-DISCONNECTED reason=x") << false << 0 << false;
}

void TestCtrlParsing::disconnectedEvents()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    QFETCH(int, reason);
    QFETCH(bool, locally);
    const auto disconnected = DisconnectedEvent::parse(*CtrlEvent::parse(message));
    QCOMPARE(disconnected.has_value(), valid);
    if (!disconnected)
        return;
    QCOMPARE(disconnected->reason, reason);
    QCOMPARE(disconnected->locallyGenerated, locally);
}

void TestCtrlParsing::otherEvents()
{
    // The MAC is the first argument; arguments after it are ignored.
    const auto joined = StationEvent::parse(*CtrlEvent::parse("<3>AP-STA-CONNECTED 02:aa:bb:cc:dd:ee p2p_dev_addr=x"));
    QVERIFY(joined);
    QCOMPARE(joined->mac, QByteArray("02:aa:bb:cc:dd:ee"));
    QVERIFY(StationEvent::parse(*CtrlEvent::parse("<3>AP-STA-DISCONNECTED 02:aa:bb:cc:dd:ee")));
    QVERIFY(!StationEvent::parse(*CtrlEvent::parse("<3>AP-STA-CONNECTED")));
    // A MAC with five octets is refused, as is an event that is not a station event.
    QVERIFY(!StationEvent::parse(*CtrlEvent::parse("<3>AP-STA-CONNECTED 02:aa:bb:cc:dd")));
    QVERIFY(!StationEvent::parse(*CtrlEvent::parse("<3>AP-ENABLED ")));
}

void TestCtrlParsing::networkList()
{
    // Tab-separated rows follow the header. The row with id "x" is dropped, so four lines give
    // three rows.
    const QByteArray reply = "network id / ssid / bssid / flags\n"
                             "0\tHome\tany\t[CURRENT]\n"
                             "1\ta\\tb\\xff\tany\t[DISABLED][TEMP-DISABLED]\n"
                             "2\tOpen Net\t02:00:00:00:01:00\t\n"
                             "x\tbroken\tany\t\n";
    const auto rows = CtrlReplies::networkList(reply);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 3);
    QCOMPARE(rows->at(0).id, 0);
    QVERIFY(rows->at(0).hasFlag("CURRENT"));
    // The ssid column is unescaped by the same rules as SsidText, so "a\tb\xff" becomes a tab and
    // a 0xff byte.
    QCOMPARE(rows->at(1).ssid, QByteArray("a\tb\xff"));
    // The bracketed flags are split into a list in their original order.
    QCOMPARE(rows->at(1).flags, (QByteArrayList{"DISABLED", "TEMP-DISABLED"}));
    QCOMPARE(rows->at(2).bssid, QByteArray("02:00:00:00:01:00"));
    QVERIFY(rows->at(2).flags.isEmpty());
    // Without the last line end, as some replies come.
    QCOMPARE(CtrlReplies::networkList("network id / ssid / bssid / flags")->size(), 0);
}

void TestCtrlParsing::scanResults()
{
    // The last row has frequency "bad" and is dropped, leaving three rows.
    const QByteArray reply = "bssid / frequency / signal level / flags / ssid\n"
                             "02:00:00:00:01:00\t2412\t-30\t[WPA2-EAP-CCMP][ESS]\tExample Network\n"
                             "02:00:00:00:02:00\t2437\t-71\t[WEP][ESS]\t\\xc3\\xa9t\\xc3\\xa9\n"
                             "02:00:00:00:03:00\t2462\t-50\t[IBSS]\t\n"
                             "02:00:00:00:04:00\tbad\t-50\t[ESS]\tx\n";
    const auto rows = CtrlReplies::scanResults(reply);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 3);
    QCOMPARE(rows->at(0).ssid, QByteArray("Example Network"));
    QCOMPARE(rows->at(0).frequency, 2412);
    QCOMPARE(rows->at(0).signal, -30);
    // scanResults keeps the flags column raw; bracketedFlags splits it separately.
    QCOMPARE(CtrlReplies::bracketedFlags(rows->at(0).flags), (QByteArrayList{"WPA2-EAP-CCMP", "ESS"}));
    QCOMPARE(rows->at(1).ssid, QByteArray("\xc3\xa9t\xc3\xa9"));
    // A row with an empty ssid column is kept and gets empty bytes.
    QCOMPARE(rows->at(2).ssid, QByteArray());
}

void TestCtrlParsing::malformedLists_data()
{
    QTest::addColumn<QByteArray>("reply");
    // FAIL, another header or an empty reply all give an empty optional. This differs from a
    // header alone, which gives an empty list.
    QTest::newRow("FAIL") << QByteArray("FAIL\n");
    QTest::newRow("other header") << QByteArray("bssid / frequency\n");
    QTest::newRow("empty") << QByteArray();
}

void TestCtrlParsing::malformedLists()
{
    QFETCH(QByteArray, reply);
    QVERIFY(!CtrlReplies::networkList(reply));
    QVERIFY(!CtrlReplies::scanResults(reply));
}

void TestCtrlParsing::driverFlags_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArrayList>("names");
    // A 16-digit hex mask ends with a colon, and one name per line follows. The final line end is
    // optional, as in the "radio" row.
    QTest::newRow("wired") << QByteArray("0000000000000010:\nWIRED\n") << true << QByteArrayList{"WIRED"};
    QTest::newRow("radio") << QByteArray("0000000008000040:\nAP\nIBSS") << true << QByteArrayList{"AP", "IBSS"};
    QTest::newRow("none") << QByteArray("0000000000000000:\n") << true << QByteArrayList{};
    // A mask shorter than 16 digits, or one with non-hex digits, makes the whole reply invalid.
    QTest::newRow("short mask") << QByteArray("10:\nWIRED\n") << false << QByteArrayList{};
    QTest::newRow("not hex") << QByteArray("00000000000000zz:\n") << false << QByteArrayList{};
    QTest::newRow("unknown command") << QByteArray("UNKNOWN COMMAND\n") << false << QByteArrayList{};
}

void TestCtrlParsing::driverFlags()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(QByteArrayList, names);
    const auto flags = CtrlReplies::driverFlags(reply);
    QCOMPARE(flags.has_value(), valid);
    if (flags)
        QCOMPARE(flags->names, names);
}

void TestCtrlParsing::shortReplies()
{
    // isOk accepts OK with or without a line end but not a longer word. isFailure accepts FAIL and
    // FAIL-suffixed replies but not FAILURE.
    QVERIFY(CtrlReplies::isOk("OK\n") && CtrlReplies::isOk("OK") && !CtrlReplies::isOk("OKAY\n"));
    QVERIFY(CtrlReplies::isFailure("FAIL\n") && CtrlReplies::isFailure("FAIL-BUSY\n"));
    QVERIFY(!CtrlReplies::isFailure("FAILURE"));
    QVERIFY(CtrlReplies::isPong("PONG\n"));
    QCOMPARE(CtrlReplies::networkId("12\n"), std::optional<int>(12));
    QCOMPARE(CtrlReplies::networkId("FAIL\n"), std::optional<int>());
    // A negative number is refused like FAIL.
    QCOMPARE(CtrlReplies::networkId("-1\n"), std::optional<int>());
    // Each line splits at its first '=', so ssid keeps "a=b". A line without '=' is skipped,
    // leaving three entries from four lines.
    const auto status = CtrlReplies::keyValues("bssid=02:00:00:00:01:00\nssid=a=b\nnoise\nwpa_state=COMPLETED");
    QCOMPARE(status.value("ssid"), QByteArray("a=b"));
    QCOMPARE(status.value("wpa_state"), QByteArray("COMPLETED"));
    QCOMPARE(status.size(), 3);
}

void TestCtrlParsing::interfaceAddCommand()
{
    // Fields are joined by tabs, and unset ones stay empty between their neighbours. A true flag
    // adds "create" followed by the type.
    QCOMPARE(WpaClient::interfaceAddCommand({"wlan0ap", "nl80211", "/run/x", true, "ap"}),
             QByteArray("INTERFACE_ADD wlan0ap\t\tnl80211\t/run/x\t\t\tcreate\tap"));
    // With the flag false and no type, the command ends after the control path, with no trailing
    // tabs.
    QCOMPARE(WpaClient::interfaceAddCommand({"v2", "wired", "/run/x", false, {}}),
             QByteArray("INTERFACE_ADD v2\t\twired\t/run/x"));
}

// Parsing needs no event loop or application object, so the test runs without one.
QTEST_APPLESS_MAIN(TestCtrlParsing)
#include "tst_ctrlparsing.moc"
