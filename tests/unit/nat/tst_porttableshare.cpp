// SPDX-License-Identifier: GPL-3.0-or-later
// What one client may hold in a port table: the mappings it makes, and those the Internet
// may make for it through its static mappings.
#include "natflows.h"

#include <QtTest>

#include <functional>

using namespace natflows;

namespace {

constexpr quint8 kSyn = 0x02;
const quint32 kGatewayAddress = client(1); // the DNS alias: the gateway's port 53 ...
const quint32 kDnsAddress = remote(53);    // ... is the DNS server's port 53 on the wire

// Client A fills one of its shares to the brim.
enum class Filler { Mappings, MappingsToOneRemote, InboundThroughStatic };
// What is tried next, and by whom.
enum class Probe {
    SameClientNewRemote,
    OtherClientNewRemote,
    SameClientExistingFlow,
    SameClientSameRemote,
    OtherClientSameRemote,
    SameClientThroughAlias,
    NewRemoteThroughStatic,
    SameClientOutbound,
};

constexpr quint8 kClientA = 10;
constexpr quint8 kClientB = 11;
constexpr quint16 kStaticPort = 8080;

// A remote address for the n-th flow, spread over 10.x.y.z.
quint32 nthRemote(int n)
{
    return ipv4(10, quint8(n >> 16), quint8(n >> 8), quint8(n));
}

bool fill(PortTable &table, Filler filler)
{
    switch (filler) {
    case Filler::Mappings:
        for (int n = 0; n < PortTable::kMaxMappingsPerClient; ++n)
            if (!table.translateOutbound(client(kClientA), port(40000), nthRemote(n), port(443), 60, 0))
                return false;
        return true;
    case Filler::MappingsToOneRemote:
        for (int n = 0; n < PortTable::kMaxMappingsPerClient; ++n)
            if (!table.translateOutbound(client(kClientA), port(quint16(20000 + n)), kDnsAddress, port(53), 60, 0))
                return false;
        return true;
    case Filler::InboundThroughStatic:
        if (!table.addStaticMapping(qFromBigEndian(client(kClientA)), kStaticPort, 0, kStaticPort))
            return false;
        for (int n = 0; n < PortTable::kMaxInboundPerClient; ++n)
            if (!table.translateInbound(kStaticPort, nthRemote(n), port(5555), 60, kSyn))
                return false;
        return true;
    }
    return false;
}

bool tryProbe(PortTable &table, Probe probe)
{
    switch (probe) {
    case Probe::SameClientNewRemote:
        return bool(table.translateOutbound(client(kClientA), port(40000), remote(200), port(443), 60, 0));
    case Probe::OtherClientNewRemote:
        return bool(table.translateOutbound(client(kClientB), port(40000), remote(200), port(443), 60, 0));
    case Probe::SameClientExistingFlow:
        return bool(table.translateOutbound(client(kClientA), port(40000), nthRemote(0), port(443), 60, 0))
            || bool(table.translateOutbound(client(kClientA), port(20000), kDnsAddress, port(53), 60, 0));
    case Probe::SameClientSameRemote:
        return bool(table.translateOutbound(client(kClientA), port(60000), kDnsAddress, port(53), 60, 0));
    case Probe::OtherClientSameRemote:
        return bool(table.translateOutbound(client(kClientB), port(60000), kDnsAddress, port(53), 60, 0));
    case Probe::SameClientThroughAlias:
        return bool(table.translateOutbound(client(kClientA), port(60000), kGatewayAddress, port(53), 60, 0));
    case Probe::NewRemoteThroughStatic:
        return bool(table.translateInbound(kStaticPort, remote(200), port(5555), 60, kSyn));
    case Probe::SameClientOutbound:
        return bool(table.translateOutbound(client(kClientA), port(50000), remote(200), port(443), 60, kSyn));
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Filler)
Q_DECLARE_METATYPE(Probe)

class TestPortTableShare : public QObject
{
    Q_OBJECT

private slots:
    void shares_data();
    void shares();
    void oneClientCannotTakeTheDnsServer();
    void expiryAndRemovalGiveTheShareBack();
};

void TestPortTableShare::shares_data()
{
    QTest::addColumn<Filler>("filler");
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("full of mappings: a new one is refused") << Filler::Mappings << Probe::SameClientNewRemote << false;
    QTest::newRow("full of mappings: another client's is not") << Filler::Mappings << Probe::OtherClientNewRemote << true;
    QTest::newRow("full of mappings: its flows go on") << Filler::Mappings << Probe::SameClientExistingFlow << true;
    QTest::newRow("its mappings all to one remote: one more is refused")
        << Filler::MappingsToOneRemote << Probe::SameClientSameRemote << false;
    QTest::newRow("its mappings all to one remote: through the alias too")
        << Filler::MappingsToOneRemote << Probe::SameClientThroughAlias << false;
    QTest::newRow("its mappings all to one remote: another client gets a port there")
        << Filler::MappingsToOneRemote << Probe::OtherClientSameRemote << true;
    QTest::newRow("its mappings all to one remote: its flows go on")
        << Filler::MappingsToOneRemote << Probe::SameClientExistingFlow << true;
    QTest::newRow("flooded through its static mapping: one more is refused")
        << Filler::InboundThroughStatic << Probe::NewRemoteThroughStatic << false;
    QTest::newRow("flooded through its static mapping: its own flows are not")
        << Filler::InboundThroughStatic << Probe::SameClientOutbound << true;
}

void TestPortTableShare::shares()
{
    QFETCH(Filler, filler);
    QFETCH(Probe, probe);
    QFETCH(bool, allowed);
    UpTime clock;
    PortTable table(&clock);
    table.setRemoteAlias(kGatewayAddress, port(53), kDnsAddress, port(53));
    QVERIFY(fill(table, filler));
    QCOMPARE(tryProbe(table, probe), allowed);
    QVERIFY(table.isConsistent());
}

// One client sending from every source port to the gateway's DNS (which the router takes to
// the DNS server) gets no more ports there than its share; every other client still gets
// its query out, by the alias or straight to the server, and its answer back.
void TestPortTableShare::oneClientCannotTakeTheDnsServer()
{
    UpTime clock;
    PortTable table(&clock);
    table.setRemoteAlias(kGatewayAddress, port(53), kDnsAddress, port(53));
    int mapped = 0;
    for (int sourcePort = 1024; sourcePort <= 65535; ++sourcePort)
        mapped += bool(table.translateOutbound(client(kClientA), port(quint16(sourcePort)), kGatewayAddress, port(53), 60, 0));
    QCOMPARE(mapped, PortTable::kMaxMappingsPerClient);
    for (const quint32 destination : {kGatewayAddress, kDnsAddress}) {
        for (quint8 other = 20; other < 30; ++other) {
            const std::optional<quint16> external =
                table.translateOutbound(client(other), port(33333), destination, port(53), 60, 0);
            QVERIFY(external);
            const std::optional<PortKey> back = table.translateInbound(*external, destination, port(53), 60, 0);
            QVERIFY(back);
            QCOMPARE(back->privateAddress, client(other));
        }
    }
    QVERIFY(table.isConsistent());
}

void TestPortTableShare::expiryAndRemovalGiveTheShareBack()
{
    UpTime clock;
    PortTable table(&clock);
    QVERIFY(fill(table, Filler::Mappings));
    QVERIFY(!tryProbe(table, Probe::SameClientNewRemote));
    // One removed: exactly one more.
    QVERIFY(table.removeMapping(dynamicKey(client(kClientA), 40000, nthRemote(7), 443)));
    QVERIFY(tryProbe(table, Probe::SameClientNewRemote));
    QVERIFY(!table.translateOutbound(client(kClientA), port(40000), remote(201), port(443), 60, 0));
    // All expired: the client starts afresh, and the counts went with the mappings.
    tick(clock, 5);
    QCOMPARE(table.purge([](const PortKey &, const PortEntry &) { return 1u; }), 0u);
    QCOMPARE(table.size(), 0);
    QVERIFY(table.translateOutbound(client(kClientA), port(40000), remote(201), port(443), 60, 0));
    QVERIFY(table.isConsistent());
    table.clear();
    QVERIFY(table.isConsistent());
}

QTEST_GUILESS_MAIN(TestPortTableShare)
#include "tst_porttableshare.moc"
