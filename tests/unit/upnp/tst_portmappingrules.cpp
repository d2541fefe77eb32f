// SPDX-License-Identifier: GPL-3.0-or-later
// The port mapping rules: additions, updates, deletions, leases, and the static mappings in the
// address translation that make each enabled mapping carry traffic.
#include "gatewayfixture.h"
#include "upnp/portmappingtable.h"

#include <QSignalSpy>
#include <QtTest>

using namespace gateway;

namespace {

// Takes the external port first and hands the fields to make() in its own order. The defaults give
// an enabled mapping for any remote host with description "m"; in the rows, protocol 1 lands in
// the TCP table and 2 in the UDP table.
PortMappingEntry mapping(quint16 externalPort, quint8 protocol, const QHostAddress &client, quint16 internalPort,
                         bool enabled = true, const QHostAddress &remote = QHostAddress(),
                         const QString &description = QStringLiteral("m"))
{
    return PortMappingEntry::make(remote, externalPort, protocol, internalPort, client, enabled, description);
}

// "tcp 192.168.51.10:80 8080" for every static mapping of the translation, sorted.
QStringList staticMappings(NATService &translator)
{
    QStringList found;
    const auto collect = [&found](PortTable *table, const char *name) {
        // Each table's mappings are keyed by private address, private port and remote address. The
        // value carries the state and the external port.
        const QHash<PortKey, PortEntry> all = table->mappings();
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            // Entries in any state other than Static are skipped.
            if (it.value().state != PortState::Static)
                continue;
            const PortKey &key = it.key();
            // Key addresses and ports are stored in network byte order, so they are turned to host
            // order before printing. The external port in the value is printed as it is.
            QString line = QStringLiteral("%1 %2:%3 %4")
                               .arg(QLatin1String(name), QHostAddress(qFromBigEndian(key.privateAddress)).toString())
                               .arg(qFromBigEndian(key.privatePort))
                               .arg(it.value().externalPort);
            // A zero remote address means any remote host and adds no "from" part.
            if (key.remoteAddress != 0)
                line += QLatin1String(" from ") + QHostAddress(qFromBigEndian(key.remoteAddress)).toString();
            found.append(line);
        }
    };
    collect(translator.tcpTable(), "tcp");
    collect(translator.udpTable(), "udp");
    // Sorting removes hash order, so the result can be compared with a literal list.
    found.sort();
    return found;
}

// The table of the rules, with the fixture's users and translation and no upstream router.
struct Rules {
    Gateway gateway;
    PortMappingTable table{nullptr, &gateway.users, &gateway.translator, &gateway.clock};
    // The spies are built after the table and count every signal from then on.
    QSignalSpy entriesChanged{&table, &PortMappingTable::entriesChanged};
    QSignalSpy countChanged{&table, &PortMappingTable::countChanged};
};

} // namespace

// Tests the rule table on its own: codes, entries, static mappings in the translator, signals,
// leases and the sweep timer.
class TestPortMappingRules : public QObject
{
    Q_OBJECT

private slots:
    void secondRequest_data();
    void secondRequest();
    void deletion_data();
    void deletion();
    void leaseLapsesAndTheSweepAimsAtIt();
    void sweepTimerInterval_data();
    void sweepTimerInterval();
    void staticMappingOutlivesTheTranslationsIdleTimeout();
    void aLeaseNearTheEndOfTheCounterDoesNotWrap();
    void clearWithdrawsEverything();
};

// A first mapping (the phone, TCP 8080 -> :80, enabled) and a second request: the code, the
// entries, the static mappings and the signals that follow.
void TestPortMappingRules::secondRequest_data()
{
    QTest::addColumn<PortMappingEntry>("request");
    QTest::addColumn<QHostAddress>("requester");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("statics");
    // Columns are read back by secondRequest.
    QTest::addColumn<bool>("event"); // the number of mappings changed

    // Rows with this empty requester may name any connected client; only a conflict or an invalid
    // field refuses them.
    const QHostAddress local;
    // The static mapping the first request leaves: the phone's port 80 reached through external
    // port 8080 over TCP.
    const QString first = QStringLiteral("tcp 192.168.51.10:80 8080");
    // The same external port over the other protocol is a separate mapping. It adds a second entry
    // and a second static mapping, and the count changes.
    QTest::newRow("same port over UDP") << mapping(8080, 2, kPhone, 80) << local << 0 << 2
                                        << QStringList{first, "udp 192.168.51.10:80 8080"} << true;
    // Same port, protocol and client update the entry in place. The static mapping moves to port
    // 81, with no count signal.
    QTest::newRow("same client moves to port 81")
        << mapping(8080, 1, kPhone, 81) << local << 0 << 1 << QStringList{"tcp 192.168.51.10:81 8080"} << false;
    // The same client may narrow its mapping to one remote host. The entry is replaced, and its
    // static mapping gains a "from" part.
    QTest::newRow("same client, limited to one remote host")
        << mapping(8080, 1, kPhone, 80, true, QHostAddress("203.0.113.9")) << local << 0 << 1
        << QStringList{"tcp 192.168.51.10:80 8080 from 203.0.113.9"} << false;
    // Disabling keeps the entry but withdraws its static mapping.
    QTest::newRow("same client disables it") << mapping(8080, 1, kPhone, 80, false) << local << 0 << 1 << QStringList{}
                                             << false;
    QTest::newRow("same client, new description only")
        << mapping(8080, 1, kPhone, 80, true, QHostAddress(), "renamed") << local << 0 << 1 << QStringList{first}
        << false;
    // Another client on a held port is refused with 718, and the phone's mapping is untouched.
    QTest::newRow("another client, same port") << mapping(8080, 1, kLaptop, 80) << local << 718 << 1
                                               << QStringList{first} << false;
    // A disabled new mapping is stored and counted, but no static mapping is made for it.
    QTest::newRow("disabled new mapping has no static mapping")
        << mapping(9090, 1, kLaptop, 90, false) << local << 0 << 2 << QStringList{first} << true;
    // The client here is empty too, yet the answer is 716, so the external-port check comes before
    // the client check.
    QTest::newRow("external port 0 before anything else") << mapping(0, 1, QHostAddress(), 0) << local << 716 << 1
                                                          << QStringList{first} << false;
    // Internal port 0 gets 501, the same code as a client that is not a user.
    QTest::newRow("internal port 0") << mapping(9090, 1, kLaptop, 0) << local << 501 << 1 << QStringList{first}
                                     << false;
    QTest::newRow("not a connected user") << mapping(9090, 1, kStranger, 90) << local << 501 << 1
                                          << QStringList{first} << false;
    // With a requester given, an empty client means the requester itself, here the laptop.
    QTest::newRow("device asks for itself, empty client")
        << mapping(9090, 2, QHostAddress(), 90) << kLaptop << 0 << 2 << QStringList{first, "udp 192.168.51.20:90 9090"}
        << true;
    // The unspecified address is treated like an empty client.
    QTest::newRow("device asks for itself, 0.0.0.0")
        << mapping(9090, 2, QHostAddress("0.0.0.0"), 90) << kLaptop << 0 << 2
        << QStringList{first, "udp 192.168.51.20:90 9090"} << true;
    // A device may not name another client as its mapping's target.
    QTest::newRow("device names another client") << mapping(9090, 1, kPhone, 90) << kLaptop << 718 << 1
                                                 << QStringList{first} << false;
    // A device's own request still conflicts with the phone's port.
    QTest::newRow("device asks for a port another client holds")
        << mapping(8080, 1, kLaptop, 80) << kLaptop << 718 << 1 << QStringList{first} << false;
    // Asking for itself does not help a requester that is not a user.
    QTest::newRow("a stranger asks for itself") << mapping(9090, 1, QHostAddress(), 90) << kStranger << 501 << 1
                                                << QStringList{first} << false;
}

void TestPortMappingRules::secondRequest()
{
    QFETCH(PortMappingEntry, request);
    QFETCH(QHostAddress, requester);
    Rules rules;
    // The first mapping is added for the phone with lease 0, from an empty requester.
    QCOMPARE(rules.table.add(mapping(8080, 1, kPhone, 80), 0, QHostAddress()), 0);
    // The spies are cleared so only the second request's signals are counted.
    rules.entriesChanged.clear();
    rules.countChanged.clear();

    QTEST(rules.table.add(request, 0, requester), "code");
    QTEST(rules.table.size(), "entries");
    QTEST(staticMappings(rules.gateway.translator), "statics");
    QFETCH(int, code);
    // entriesChanged fires once for every accepted request, updates included. countChanged fires
    // only when the number of entries changes.
    QCOMPARE(rules.entriesChanged.count(), code == 0 ? 1 : 0);
    QTEST(rules.countChanged.count() == 1, "event");
    // A refused request changes nothing of the first mapping.
    const PortMappingEntry kept = rules.table.entries().first();
    // A refused request must leave the first entry equal, field for field, to a freshly built one.
    if (code != 0)
        QCOMPARE(kept, mapping(8080, 1, kPhone, 80));
}

void TestPortMappingRules::deletion_data()
{
    QTest::addColumn<QHostAddress>("remote");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QHostAddress>("requester");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("statics");

    // Two mappings: the phone's 8080 open to any host, and the laptop's 2222 limited to one remote
    // host. Only 8080 is ever asked for.
    const QStringList both = {"tcp 192.168.51.10:80 8080", "tcp 192.168.51.20:22 2222 from 203.0.113.9"};
    QTest::newRow("the user deletes the phone's") << QHostAddress() << 1 << QHostAddress() << 0
                                                 << QStringList{both.at(1)};
    QTest::newRow("the phone deletes its own") << QHostAddress() << 1 << kPhone << 0 << QStringList{both.at(1)};
    // A device may not delete another client's mapping, and gets 606.
    QTest::newRow("the laptop deletes the phone's") << QHostAddress() << 1 << kLaptop << 606 << both;
    // The remote host is part of the key. 8080 was added for any host, so naming one finds no
    // entry.
    QTest::newRow("another remote host") << QHostAddress("203.0.113.9") << 1 << QHostAddress() << 714 << both;
    // No UDP mapping exists on 8080.
    QTest::newRow("another protocol") << QHostAddress() << 2 << QHostAddress() << 714 << both;
}

void TestPortMappingRules::deletion()
{
    QFETCH(QHostAddress, remote);
    QFETCH(int, protocol);
    QFETCH(QHostAddress, requester);
    Rules rules;
    QCOMPARE(rules.table.add(mapping(8080, 1, kPhone, 80), 0, QHostAddress()), 0);
    QCOMPARE(rules.table.add(mapping(2222, 1, kLaptop, 22, true, QHostAddress("203.0.113.9")), 0, QHostAddress()), 0);
    rules.countChanged.clear();

    QFETCH(int, code);
    // remove() takes the remote host, external port, protocol and requester, and returns the rule
    // code.
    QCOMPARE(rules.table.remove(remote, 8080, quint8(protocol), requester), code);
    QTEST(staticMappings(rules.gateway.translator), "statics");
    // A successful removal leaves the laptop's mapping; any refusal leaves both.
    QCOMPARE(rules.table.size(), code == 0 ? 1 : 2);
    QCOMPARE(rules.countChanged.count(), code == 0 ? 1 : 0);
}

// A lease of 30 seconds: still there after 29, gone at 30 with its static mapping, and the
// subscribers told; a mapping without lease stays.
void TestPortMappingRules::leaseLapsesAndTheSweepAimsAtIt()
{
    Rules rules;
    // The clock starts at 7, so the expiry shows the lease is added to the current time: 7 + 30 =
    // 37.
    tick(rules.gateway.clock, 7);
    QCOMPARE(rules.table.add(mapping(8080, 1, kPhone, 80), 30, QHostAddress()), 0);
    QCOMPARE(rules.table.add(mapping(5353, 2, kLaptop, 53), 0, QHostAddress()), 0);
    // entries() lists the leased mapping first, in the order they were added.
    QCOMPARE(rules.table.entries().first().expiry, quint32(37));
    rules.countChanged.clear();

    // At time 36, sweep() keeps the entry and returns the seconds to the next expiry: 37 − 36 = 1.
    tick(rules.gateway.clock, 29);
    QCOMPARE(rules.table.sweep(), std::optional<qint64>(1));
    QCOMPARE(rules.table.entries().first().remainingLease(rules.gateway.clock.seconds()), quint32(1));
    QCOMPARE(rules.countChanged.count(), 0);
    tick(rules.gateway.clock, 1);
    // At 37 the lease lapses. With only lease-0 mappings left, sweep() returns an empty optional.
    QCOMPARE(rules.table.sweep(), std::optional<qint64>());
    QCOMPARE(rules.table.size(), 1);
    QCOMPARE(rules.table.entries().first().externalPort, quint16(5353));
    QCOMPARE(staticMappings(rules.gateway.translator), QStringList{"udp 192.168.51.20:53 5353"});
    QCOMPARE(rules.countChanged.count(), 1);

    // A lease of 0 never lapses, however far the clock runs.
    tick(rules.gateway.clock, 100000);
    rules.table.sweep();
    QCOMPARE(rules.table.size(), 1);
}

// The server's sweep runs at least every 10 seconds and aims at a lease that lapses sooner.
void TestPortMappingRules::sweepTimerInterval_data()
{
    QTest::addColumn<int>("lease");
    QTest::addColumn<int>("interval");

    // A lease of -1 means no mapping is added at all.
    QTest::newRow("no mapping") << -1 << 10000;
    QTest::newRow("no lease") << 0 << 10000;
    // A lease of 4 lapses before the 10-second ceiling, so the timer aims at it: 4 × 1000 = 4000
    // ms.
    QTest::newRow("lease 4") << 4 << 4000;
    QTest::newRow("lease 10") << 10 << 10000;
    // A lease of 11 seconds is beyond the ceiling, so the interval stays 10000 ms.
    QTest::newRow("lease 11") << 11 << 10000;
    QTest::newRow("lease 3600") << 3600 << 10000;
}

void TestPortMappingRules::sweepTimerInterval()
{
    QFETCH(int, lease);
    Gateway gateway;
    if (lease >= 0)
        QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, QString(), quint32(lease)), 0);
    gateway.server.startTimers();
    // The timer is found by its object name among the server's children, so renaming it breaks
    // this lookup.
    auto *timer = gateway.server.findChild<QTimer *>(QStringLiteral("controlTimer"));
    QVERIFY(timer);
    // Before the first sweep, the timer runs at the 10-second ceiling.
    QCOMPARE(timer->interval(), 10000);
    // controlTimeout is called by name, so it must stay a slot or invokable. It re-arms the timer
    // with the interval it computes.
    QVERIFY(QMetaObject::invokeMethod(&gateway.server, "controlTimeout"));
    QVERIFY(timer->isActive());
    QTEST(timer->interval(), "interval");
}

// The translation drops a static mapping after an hour without traffic; the next sweep puts
// it back, so the listed mapping still carries traffic.
void TestPortMappingRules::staticMappingOutlivesTheTranslationsIdleTimeout()
{
    Gateway gateway;
    gateway.translator.start();
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, QString(), 0), 0);
    // An hour later, the translator's TCP timeout drops the static mapping as idle.
    tick(gateway.clock, 3600);
    QVERIFY(QMetaObject::invokeMethod(&gateway.translator, "tcpTimeout"));
    QVERIFY(!gateway.staticMapping(1, kPhone, 80, 8080));
    // The next control sweep puts the dropped static mapping back.
    QVERIFY(QMetaObject::invokeMethod(&gateway.server, "controlTimeout"));
    const std::optional<PortEntry> back = gateway.staticMapping(1, kPhone, 80, 8080);
    QVERIFY(back);
    // lastSeen is the current clock, 3600, so the idle time starts afresh.
    QCOMPARE(back->lastSeen, quint32(3600));
}

void TestPortMappingRules::aLeaseNearTheEndOfTheCounterDoesNotWrap()
{
    Rules rules;
    tick(rules.gateway.clock, 10);
    // At time 10 the sum 10 + 0xFFFFFFFF overflows 32 bits. The expiry is held at 0xFFFFFFFF
    // instead of wrapping.
    QCOMPARE(rules.table.add(mapping(8080, 1, kPhone, 80), 0xFFFFFFFFu, QHostAddress()), 0);
    QCOMPARE(rules.table.entries().first().expiry, quint32(0xFFFFFFFFu));
    // The wait is computed in 64 bits: 0xFFFFFFFF − 10 seconds, and the entry stays.
    QCOMPARE(rules.table.sweep(), std::optional<qint64>(0xFFFFFFFFll - 10));
    QCOMPARE(rules.table.size(), 1);
}

void TestPortMappingRules::clearWithdrawsEverything()
{
    Rules rules;
    QCOMPARE(rules.table.add(mapping(8080, 1, kPhone, 80), 0, QHostAddress()), 0);
    QCOMPARE(rules.table.add(mapping(5353, 2, kLaptop, 53), 60, QHostAddress()), 0);
    // This mapping is disabled and has no static mapping to withdraw.
    QCOMPARE(rules.table.add(mapping(9000, 1, kLaptop, 90, false), 0, QHostAddress()), 0);
    rules.entriesChanged.clear();
    rules.table.clear();
    QCOMPARE(rules.table.size(), 0);
    QCOMPARE(staticMappings(rules.gateway.translator), QStringList{});
    // clear() signals once for all three entries, not once per entry.
    QCOMPARE(rules.entriesChanged.count(), 1);
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPortMappingRules)
#include "tst_portmappingrules.moc"
