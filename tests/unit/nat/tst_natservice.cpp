// SPDX-License-Identifier: GPL-3.0-or-later
// The translation service: idle time-outs per state, the DNS rule, purge intervals, stop().
#include "engine/natservice.h"
#include "natflows.h"

#include <QTimer>
#include <QtTest>

using namespace natflows;

// Each slot builds its own UpTime clock and NATService, so no table or timer state carries over
// between rows, and time moves only through tick(), which lets expiry be checked to the exact
// second.
class TestNATService : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills rows that QtTest feeds one at a time to the slot of the same name
    // without the suffix, where QFETCH reads each column by name.
    void idleTimeoutPerState_data();
    void idleTimeoutPerState();
    void purgeIntervals_data();
    void purgeIntervals();
    void startArmsStopDisarms();
    void icmpMappingsExpireAfterSixtyIdleSeconds();
    void stopEmptiesEveryTableButKeepsConfiguration();
    void subnetParsing_data();
    void subnetParsing();
    void addressesInNetworkOrder();
    void hostAddressesReplacedWhole();
};

namespace {

// Looks the timer up among the service's QObject children by object name ("tcpPurge", "udpPurge"
// or "icmpPurge"); a missing name gives null, which every caller checks with QVERIFY before using
// the timer.
QTimer *purgeTimer(NATService &nat, const char *name)
{
    return nat.findChild<QTimer *>(QLatin1String(name));
}

// Runs a table's purge at once, without waiting for its timer, by invoking the slot named after
// the table plus "Timeout" (for example "tcpTimeout") through the meta-object; invokeMethod
// returns false when no such invokable exists, and each QVERIFY around a call turns that into a
// failure.
bool purge(NATService &nat, const QString &table)
{
    // invokeMethod takes the slot name as a C string, so the name is built as Latin-1 bytes first.
    const QByteArray slot = (table + QLatin1String("Timeout")).toLatin1();
    return QMetaObject::invokeMethod(&nat, slot.constData());
}

// Builds the key a static mapping is stored under: private address, private port and static port,
// with the remote fields left at their defaults. Rows whose path starts with "s" set the client
// port to 8080, so the private and static ports are both 8080.
PortKey staticKeyOf(const Flow &flow)
{
    PortKey key;
    key.privateAddress = flow.clientAddress;
    key.privatePort = port(flow.clientPort);
    key.staticPort = port(flow.clientPort);
    return key;
}

} // namespace

// Each row gives a table, a path of packets walked through it, the remote port, the state number
// the path must reach, and how many idle seconds the entry must survive; an idle value of 0 means
// the first purge removes it.
void TestNATService::idleTimeoutPerState_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("idle");

    QTest::newRow("tcp 1 static") << "tcp" << "s" << 443 << 1 << 3600;
    QTest::newRow("tcp 2 SYN out") << "tcp" << "o02" << 443 << 2 << 30;
    QTest::newRow("tcp 3 SYN in") << "tcp" << "s i02" << 443 << 3 << 30;
    QTest::newRow("tcp 4 established") << "tcp" << "o02 i12 o10" << 443 << 4 << 7440;
    // The same established flow as the row above keeps only 30 s instead of 7440 because its
    // remote port is 53.
    QTest::newRow("tcp 4 established, port 53 (DNS over TCP)") << "tcp" << "o02 i12 o10" << 53 << 4 << 30;
    QTest::newRow("tcp 5 FIN out") << "tcp" << "o02 i12 o10 o11" << 443 << 5 << 30;
    QTest::newRow("tcp 6 FIN out acked") << "tcp" << "o02 i12 o10 o11 i10" << 443 << 6 << 30;
    QTest::newRow("tcp 7 FIN in") << "tcp" << "o02 i12 o10 i11" << 443 << 7 << 3720;
    QTest::newRow("tcp 8 FIN out, FIN in") << "tcp" << "o02 i12 o10 o11 i01" << 443 << 8 << 10;
    QTest::newRow("tcp 9 FIN in, FIN out") << "tcp" << "o02 i12 o10 i11 o11" << 443 << 9 << 30;
    QTest::newRow("tcp 10 closed") << "tcp" << "o02 i12 o10 o11 i11" << 443 << 10 << 30;
    QTest::newRow("tcp 11 reset") << "tcp" << "o02 i14" << 443 << 11 << 10;
    // A TCP packet with no flags still creates an entry (state 12), but that state has no time-out
    // on the TCP table, so the first purge removes it.
    QTest::newRow("tcp 12 has none") << "tcp" << "o00" << 443 << 12 << 0;
    QTest::newRow("udp 1 static") << "udp" << "s" << 443 << 1 << 3600;
    QTest::newRow("udp 2 has none") << "udp" << "o02" << 443 << 2 << 0;
    QTest::newRow("udp 4 answered") << "udp" << "o00 i00" << 443 << 4 << 180;
    // Only remote port 53 gets the shorter DNS time-out: 5353 on the next row keeps the normal 180
    // s.
    QTest::newRow("udp 4 answered, DNS") << "udp" << "o00 i00" << 53 << 4 << 30;
    QTest::newRow("udp 4 answered, port 5353") << "udp" << "o00 i00" << 5353 << 4 << 180;
    QTest::newRow("udp 4 answered, inbound flow") << "udp" << "s i00 o00" << 443 << 4 << 180;
    QTest::newRow("udp 11 ICMP error") << "udp" << "o00 i04" << 443 << 11 << 10;
    QTest::newRow("udp 12 unanswered") << "udp" << "o00" << 443 << 12 << 30;
    QTest::newRow("udp 12 unanswered, DNS") << "udp" << "o00" << 53 << 12 << 30;
}

// Checks the edge of each time-out. With idle 30: 29 s after the walk a purge keeps the entry, and
// one second later a purge removes it.
void TestNATService::idleTimeoutPerState()
{
    QFETCH(QString, table);
    QFETCH(QString, path);
    QFETCH(int, remotePort);
    QFETCH(int, state);
    QFETCH(int, idle);

    UpTime clock;
    NATService nat(&clock);
    nat.start();
    // The walk starts at 100 s of uptime rather than at zero, so idle time is counted from the
    // flow's own packets.
    tick(clock, 100);
    // Any table name other than "tcp" selects the UDP table.
    Flow flow{table == QLatin1String("tcp") ? *nat.tcpTable() : *nat.udpTable()};
    flow.remotePort = quint16(remotePort);
    if (path.startsWith(QLatin1Char('s')))
        flow.clientPort = 8080;
    QVERIFY(flow.walk(path));
    // A path of just "s" creates only the static mapping, so that is the entry checked; every
    // other path is checked through the dynamic key of the walked flow.
    const PortKey key = path == QLatin1String("s") ? staticKeyOf(flow) : flow.key();
    QCOMPARE(int(flow.table.entry(key)->state), state);

    if (idle > 0) {
        tick(clock, idle - 1);
        QVERIFY(purge(nat, table));
        QVERIFY2(flow.table.entry(key), "expired a second early");
        tick(clock);
    }
    // With idle 0 this is the only purge, run straight after the walk.
    QVERIFY(purge(nat, table));
    QVERIFY2(!flow.table.entry(key), "outlived its time-out");
    QVERIFY(flow.table.isConsistent());
}

// Wait is in idle seconds and interval is the purge timer's next interval in milliseconds. The
// rows show the next purge set to when the soonest entry would expire, capped at 10 s for TCP and
// UDP and 60 s for ICMP. For example, state 8 lives 10 s, so 3 s idle gives 7000, and ICMP lives
// 60 s, so 15 s idle gives 45000.
void TestNATService::purgeIntervals_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("path"); // "" none, "ping" one echo flow
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("interval");

    QTest::newRow("tcp empty") << "tcp" << "" << 0 << 10000;
    QTest::newRow("tcp state 8, 3 s idle") << "tcp" << "o02 i12 o10 o11 i01" << 3 << 7000;
    QTest::newRow("tcp state 11, 9 s idle") << "tcp" << "o02 i14" << 9 << 1000;
    QTest::newRow("tcp state 2, 5 s idle") << "tcp" << "o02" << 5 << 10000;
    // Every flow in this slot uses remote port 53, so this established flow gets the 30 s DNS
    // time-out. After 7000 s it has been purged, and the timer falls back to 10000.
    QTest::newRow("tcp established") << "tcp" << "o02 i12 o10" << 7000 << 10000;
    QTest::newRow("tcp expired and gone") << "tcp" << "o02 i14" << 10 << 10000;
    QTest::newRow("udp DNS answered, 25 s idle") << "udp" << "o00 i00" << 25 << 5000;
    QTest::newRow("udp unanswered, fresh") << "udp" << "o00" << 0 << 10000;
    QTest::newRow("udp ICMP error, 4 s idle") << "udp" << "o00 i04" << 4 << 6000;
    QTest::newRow("icmp empty") << "icmp" << "" << 0 << 60000;
    QTest::newRow("icmp 15 s idle") << "icmp" << "ping" << 15 << 45000;
    // 59 of 60 seconds idle leaves 1 s, so the timer is set to 1000.
    QTest::newRow("icmp 59 s idle") << "icmp" << "ping" << 59 << 1000;
    QTest::newRow("icmp fresh") << "icmp" << "ping" << 0 << 60000;
}

// The timer interval is read after the purge, because the purge is what resets the interval.
void TestNATService::purgeIntervals()
{
    QFETCH(QString, table);
    QFETCH(QString, path);
    QFETCH(int, wait);
    QFETCH(int, interval);

    UpTime clock;
    NATService nat(&clock);
    nat.start();
    if (path == QLatin1String("ping")) {
        // Creates one ICMP echo mapping for client 10 to remote 7 with identifier 1 and length 98.
        QVERIFY(nat.icmpTable()->translateOutbound(client(10), remote(7), port(1), 98));
    } else if (!path.isEmpty()) {
        Flow flow{table == QLatin1String("tcp") ? *nat.tcpTable() : *nat.udpTable()};
        flow.remotePort = 53;
        QVERIFY(flow.walk(path));
    }
    tick(clock, wait);
    QVERIFY(purge(nat, table));
    // Each table's timer is named after the table plus "Purge".
    QTimer *timer = purgeTimer(nat, (table + QLatin1String("Purge")).toLatin1().constData());
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), interval);
}

// The three timers exist from construction but stay inactive until start(), which sets their
// intervals to 10 s, 10 s and 60 s.
void TestNATService::startArmsStopDisarms()
{
    UpTime clock;
    NATService nat(&clock);
    QTimer *tcp = purgeTimer(nat, "tcpPurge");
    QTimer *udp = purgeTimer(nat, "udpPurge");
    QTimer *icmp = purgeTimer(nat, "icmpPurge");
    QVERIFY(tcp && udp && icmp);
    QVERIFY(!tcp->isActive() && !udp->isActive() && !icmp->isActive());
    nat.start();
    QVERIFY(tcp->isActive() && udp->isActive() && icmp->isActive());
    QCOMPARE(tcp->interval(), 10000);
    QCOMPARE(udp->interval(), 10000);
    QCOMPARE(icmp->interval(), 60000);
    nat.stop();
    QVERIFY(!tcp->isActive() && !udp->isActive() && !icmp->isActive());
    // A purge that still runs after stop() does not bring its timer back.
    QVERIFY(purge(nat, QStringLiteral("tcp")));
    QVERIFY(purge(nat, QStringLiteral("udp")));
    QVERIFY(purge(nat, QStringLiteral("icmp")));
    QVERIFY(!tcp->isActive() && !udp->isActive() && !icmp->isActive());
}

// Shows that an ICMP reply refreshes its mapping, and that the purge timer then follows the
// survivor's remaining time.
void TestNATService::icmpMappingsExpireAfterSixtyIdleSeconds()
{
    UpTime clock;
    NATService nat(&clock);
    nat.start();
    QueryTable *table = nat.icmpTable();
    // Identifier 0 is not kept and becomes external 1, while identifier 500 keeps its own value.
    QCOMPARE(table->translateOutbound(client(10), remote(7), port(0), 98), std::optional<quint16>(1));
    QCOMPARE(table->translateOutbound(client(11), remote(7), port(500), 98), std::optional<quint16>(500));
    // Query keys are built from the private side: private address, remote address and private
    // identifier. For the first mapping that identifier is 0, not the external 1.
    QueryKey first;
    first.privateAddress = client(10);
    first.remoteAddress = remote(7);
    first.identifier = 0;
    QueryKey second = first;
    second.privateAddress = client(11);
    second.identifier = port(500);

    // At 30 s a reply to external 500 refreshes the second mapping, so it is only 29 s idle at the
    // next purge.
    tick(clock, 30);
    QVERIFY(table->translateInbound(500, remote(7), 98)); // the reply keeps the second alive
    tick(clock, 29);
    QVERIFY(purge(nat, QStringLiteral("icmp")));
    QVERIFY(table->entry(first) && table->entry(second));
    // At 60 s the first mapping has been idle a full minute and is removed. The second is 30 s
    // idle, so the timer is set to the remaining 30000 ms.
    tick(clock);
    QVERIFY(purge(nat, QStringLiteral("icmp")));
    QVERIFY(!table->entry(first));
    QVERIFY(table->entry(second));
    QCOMPARE(purgeTimer(nat, "icmpPurge")->interval(), 30000);
    // At 90 s the second mapping has also been idle 60 s, so the purge leaves the table empty and
    // its external identifier stops matching replies.
    tick(clock, 30);
    QVERIFY(purge(nat, QStringLiteral("icmp")));
    QCOMPARE(table->size(), 0);
    QVERIFY(!table->translateInbound(500, remote(7), 98));
    QVERIFY(table->isConsistent());
}

// stop() must remove every entry, static mappings included, from all three tables, while subnet,
// gateway and DNS server survive for the next start().
void TestNATService::stopEmptiesEveryTableButKeepsConfiguration()
{
    UpTime clock;
    NATService nat(&clock);
    QVERIFY(nat.setSubnet(QHostAddress(QStringLiteral("192.168.51.1")),
                          QHostAddress(QStringLiteral("255.255.255.0"))));
    QVERIFY(nat.setPrivateGateway(QHostAddress(QStringLiteral("192.168.51.1"))));
    QVERIFY(nat.setDnsServer(QHostAddress(QStringLiteral("198.51.100.53"))));
    nat.start();
    Flow tcp{*nat.tcpTable()};
    QVERIFY(tcp.walk(QStringLiteral("o02 i12 o10")));
    QVERIFY(nat.tcpTable()->addStaticMapping(0xC0A8330A, 80, 0, 8080));
    Flow udp{*nat.udpTable()};
    QVERIFY(udp.walk(QStringLiteral("o00 i00")));
    QVERIFY(nat.udpTable()->addStaticMapping(0xC0A8330A, 53, 0, 5353));
    QVERIFY(nat.icmpTable()->translateOutbound(client(10), remote(7), port(9), 98));

    nat.stop();
    QCOMPARE(nat.tcpTable()->size(), 0);
    QCOMPARE(nat.udpTable()->size(), 0);
    QCOMPARE(nat.icmpTable()->size(), 0);
    QVERIFY(nat.tcpTable()->isConsistent() && nat.udpTable()->isConsistent()
            && nat.icmpTable()->isConsistent());
    // Neither the old dynamic ports nor the static ports 5353 and 9 translate anything after
    // stop().
    QVERIFY(!nat.tcpTable()->translateInbound(40000, remote(7), port(443), 60, 0x10));
    QVERIFY(!nat.udpTable()->translateInbound(5353, remote(7), port(443), 60, 0x00));
    QVERIFY(!nat.icmpTable()->translateInbound(9, remote(7), 98));
    // The stored subnet is the network address with its host bits cleared, paired with the prefix
    // length computed from the mask.
    QCOMPARE(nat.subnet(), qMakePair(QHostAddress(QStringLiteral("192.168.51.0")), 24));
    // The getters return the address as a quint32 in network order, which is the form the natflows
    // helpers build.
    QCOMPARE(nat.privateGateway(), client(1));
    QCOMPARE(nat.dnsServer(), ipv4(198, 51, 100, 53));
    // A new run starts from the first port again.
    nat.start();
    QVERIFY(tcp.walk(QStringLiteral("o02")));
}

// Refused rows expect prefix -1 and a null network address.
void TestNATService::subnetParsing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("network");
    QTest::addColumn<int>("prefix");

    QTest::newRow("gateway /24") << "192.168.51.1" << "255.255.255.0" << true << "192.168.51.0" << 24;
    QTest::newRow("host bits cleared") << "10.1.2.3" << "255.255.0.0" << true << "10.1.0.0" << 16;
    QTest::newRow("/30") << "198.51.100.6" << "255.255.255.252" << true << "198.51.100.4" << 30;
    QTest::newRow("/32") << "203.0.113.9" << "255.255.255.255" << true << "203.0.113.9" << 32;
    // A mask whose one-bits are not contiguous is refused.
    QTest::newRow("holes in the mask") << "192.168.51.1" << "255.0.255.0" << false << "" << -1;
    QTest::newRow("IPv6 address") << "fe80::1" << "255.255.255.0" << false << "" << -1;
    QTest::newRow("null address") << "" << "255.255.255.0" << false << "" << -1;
}

void TestNATService::subnetParsing()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(bool, accepted);
    QFETCH(QString, network);
    QFETCH(int, prefix);

    UpTime clock;
    NATService nat(&clock);
    // A valid subnet set before must not survive a refused one.
    QVERIFY(nat.setSubnet(QHostAddress(QStringLiteral("172.16.0.1")), QHostAddress(QStringLiteral("255.255.0.0"))));
    QCOMPARE(nat.setSubnet(QHostAddress(address), QHostAddress(mask)), accepted);
    QCOMPARE(nat.subnet().second, prefix);
    QCOMPARE(nat.subnet().first, accepted ? QHostAddress(network) : QHostAddress());
    QVERIFY(!nat.isInSubnet(ipv4(172, 16, 0, 5)));
    if (!accepted)
        return;
    // isInSubnet takes network order, while toIPv4Address returns host order, so the value is
    // converted with qToBigEndian.
    const quint32 inside = qToBigEndian(QHostAddress(network).toIPv4Address());
    QVERIFY(nat.isInSubnet(inside));
    const quint32 hostBits = prefix == 32 ? 0 : (~quint32(0) >> prefix);
    QVERIFY(nat.isInSubnet(qToBigEndian(QHostAddress(network).toIPv4Address() | hostBits)));
    // Flipping the top bit always leaves the network, since every accepted prefix here is at least
    // 16.
    QVERIFY(!nat.isInSubnet(qToBigEndian(QHostAddress(network).toIPv4Address() ^ 0x80000000u)));
}

// Both getters read 0 until set, and a refused IPv6 DNS server resets the stored server to 0
// instead of keeping the previous one.
void TestNATService::addressesInNetworkOrder()
{
    UpTime clock;
    NATService nat(&clock);
    QCOMPARE(nat.privateGateway(), 0u);
    QVERIFY(nat.setPrivateGateway(QHostAddress(QStringLiteral("192.168.51.1"))));
    QVERIFY(nat.setDnsServer(QHostAddress(QStringLiteral("198.51.100.53"))));
    QCOMPARE(nat.privateGateway(), ipv4(192, 168, 51, 1));
    QCOMPARE(nat.dnsServer(), ipv4(198, 51, 100, 53));
    QVERIFY(!nat.setDnsServer(QHostAddress(QStringLiteral("2001:db8::53"))));
    QCOMPARE(nat.dnsServer(), 0u);
}

// The list is replaced whole: addresses of the old list are gone, a longer list than the
// service keeps is cut, and an empty list leaves no address the host's.
void TestNATService::hostAddressesReplacedWhole()
{
    UpTime clock;
    NATService nat(&clock);
    QVERIFY(!nat.isHostAddress(client(1)));
    nat.setHostAddresses({client(1), client(2), client(3)});
    QVERIFY(nat.isHostAddress(client(2)));
    QVERIFY(!nat.isHostAddress(client(4)));
    nat.setHostAddresses({client(4)});
    QVERIFY(nat.isHostAddress(client(4)));
    QVERIFY(!nat.isHostAddress(client(1)));
    QVERIFY(!nat.isHostAddress(client(3)));
    QVector<quint32> many;
    // Builds kMaxHostAddresses + 5 addresses, starting at host 10. Only the first
    // kMaxHostAddresses are kept, so the last one kept is host 10 + kMaxHostAddresses - 1.
    for (int i = 0; i < NATService::kMaxHostAddresses + 5; ++i)
        many.append(client(quint8(10 + i)));
    nat.setHostAddresses(many);
    QVERIFY(nat.isHostAddress(client(10)));
    QVERIFY(nat.isHostAddress(client(quint8(10 + NATService::kMaxHostAddresses - 1))));
    QVERIFY(!nat.isHostAddress(client(quint8(10 + NATService::kMaxHostAddresses))));
    nat.setHostAddresses({});
    QVERIFY(!nat.isHostAddress(client(10)));
}

// The GUI-less main creates a QCoreApplication for the QTimer children the service owns, without
// pulling in any GUI.
QTEST_GUILESS_MAIN(TestNATService)
#include "tst_natservice.moc"

