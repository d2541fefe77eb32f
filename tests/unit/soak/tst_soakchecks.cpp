// SPDX-License-Identifier: GPL-3.0-or-later
// The soak's own checks: a byte pattern that finds every wrong byte, headers that refuse
// what is not theirs, and a lease ledger that finds an address held by two clients.
#include "bench/soak/leaseledger.h"
#include "bench/soak/soakwire.h"

#include <QtTest>

#include <sstream>
#include <vector>

// Checks SoakWire and LeaseLedger with fixed inputs only: byte patterns, encoded headers and lease
// logs built in memory.
class TestSoakChecks : public QObject
{
    Q_OBJECT

private slots:
    void patternIsTheSameInAnyPieces_data();
    void patternIsTheSameInAnyPieces();
    void wrongBytesAreCounted_data();
    void wrongBytesAreCounted();
    void headersRoundTripAndRefuseOthers();
    void ledger_data();
    void ledger();
};

void TestSoakChecks::patternIsTheSameInAnyPieces_data()
{
    // The last row starts at byte 458753 (65536 × 7 + 1), far from the start of the stream.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::newRow("aligned") << 0 << 64;
    QTest::newRow("inside a word") << 3 << 2;
    QTest::newRow("across words") << 5 << 19;
    QTest::newRow("far into the stream") << 65536 * 7 + 1 << 300;
}

// A receiver checks whatever piece arrives against the stream at its offset, so a piece
// must be the same bytes as that part of the whole.
void TestSoakChecks::patternIsTheSameInAnyPieces()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    const std::uint64_t seed = 0x1234;
    // The whole stream from position 0 is generated up to the piece's end, offset + length bytes,
    // e.g. 5 + 19 = 24 for "across words".
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(offset + length));
    SoakWire::fillPattern(seed, 0, whole.data(), whole.size());
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(length));
    // The piece is generated on its own from its offset rather than cut from whole, so equal bytes
    // show that the generator depends only on seed and position.
    SoakWire::fillPattern(seed, std::uint64_t(offset), piece.data(), piece.size());
    QVERIFY(std::equal(piece.begin(), piece.end(), whole.begin() + offset));
    for (int i = 0; i < length; ++i)
        QCOMPARE(piece[std::size_t(i)], SoakWire::patternByte(seed, std::uint64_t(offset + i)));
    // With the matching seed and offset countWrong finds no wrong byte.
    QCOMPARE(SoakWire::countWrong(seed, std::uint64_t(offset), piece.data(), piece.size()), std::size_t(0));
    // Another seed's stream is a different one.
    QVERIFY(SoakWire::countWrong(seed + 1, std::uint64_t(offset), piece.data(), piece.size()) > std::size_t(length / 2));
}

void TestSoakChecks::wrongBytesAreCounted_data()
{
    // Indices in the 100-byte piece whose bytes are XORed with 0x20.
    QTest::addColumn<QVector<int>>("flipped");
    QTest::addColumn<int>("shift"); // the piece checked at an offset this far off
    // An exact count when shift is 0 and a lower bound otherwise.
    QTest::addColumn<int>("atLeast");
    QTest::newRow("none") << QVector<int>{} << 0 << 0;
    QTest::newRow("one byte") << QVector<int>{17} << 0 << 1;
    QTest::newRow("first and last") << QVector<int>{0, 99} << 0 << 2;
    // Checking at position 1001 compares each byte with the pattern value of the next position;
    // the row expects at least 90 of the 100 to differ.
    QTest::newRow("a byte missing shifts the rest") << QVector<int>{} << 1 << 90;
}

void TestSoakChecks::wrongBytesAreCounted()
{
    QFETCH(QVector<int>, flipped);
    QFETCH(int, shift);
    QFETCH(int, atLeast);
    std::vector<std::uint8_t> data(100);
    // Seed 7, stream position 1000, 100 bytes.
    SoakWire::fillPattern(7, 1000, data.data(), data.size());
    for (const int at : flipped)
        data[std::size_t(at)] ^= 0x20;
    const std::size_t wrong = SoakWire::countWrong(7, std::uint64_t(1000 + shift), data.data(), data.size());
    // Without a shift the flipped bytes are the only wrong ones, so the count is exact, e.g. {0,
    // 99} gives 2.
    if (shift == 0)
        QCOMPARE(int(wrong), atLeast);
    else
        QVERIFY2(int(wrong) >= atLeast, qPrintable(QString::number(wrong)));
}

void TestSoakChecks::headersRoundTripAndRefuseOthers()
{
    SoakWire::TcpHello hello;
    hello.flowId = 0xA1B2C3D4;
    hello.seed = 0x0102030405060708ULL;
    hello.rounds = 17;
    hello.upChunk = 200;
    hello.downChunk = 70000;
    // encode gives exactly kTcpHelloSize bytes; the fields below must come back unchanged,
    // including a seed that uses the upper 32 bits and a downChunk of 70000, which needs more than
    // 16 bits.
    const std::vector<std::uint8_t> bytes = SoakWire::encode(hello);
    QCOMPARE(bytes.size(), SoakWire::kTcpHelloSize);
    const auto back = SoakWire::decodeHello(bytes.data(), bytes.size());
    QVERIFY(back);
    QCOMPARE(back->flowId, hello.flowId);
    QCOMPARE(back->seed, hello.seed);
    QCOMPARE(back->rounds, hello.rounds);
    QCOMPARE(back->upChunk, hello.upChunk);
    QCOMPARE(back->downChunk, hello.downChunk);
    // One byte short of the size is refused.
    QVERIFY(!SoakWire::decodeHello(bytes.data(), bytes.size() - 1)); // cut short
    std::vector<std::uint8_t> other = bytes;
    // Flipping a single bit of the first byte is enough for decodeHello to refuse the data.
    other[0] ^= 1;
    QVERIFY(!SoakWire::decodeHello(other.data(), other.size())); // not our magic

    SoakWire::UdpHeader header;
    header.flowId = 9;
    header.seed = 11;
    header.seq = 13;
    header.wrong = 2;
    std::uint8_t raw[SoakWire::kUdpHeaderSize];
    // This encode writes into a buffer the caller provides, of kUdpHeaderSize bytes.
    SoakWire::encode(header, raw);
    const auto udp = SoakWire::decodeUdp(raw, sizeof raw);
    QVERIFY(udp);
    QCOMPARE(udp->flowId, 9u);
    QCOMPARE(udp->seed, 11ull);
    QCOMPARE(udp->seq, 13u);
    QCOMPARE(udp->wrong, 2u);
    // A header four bytes short is refused.
    QVERIFY(!SoakWire::decodeUdp(raw, sizeof raw - 4));
    QVERIFY(!SoakWire::decodeHello(raw, sizeof raw)); // a UDP header is no TCP hello

    // A verdict carries the received and wrong counts, and decodeVerdict refuses an input of only
    // 7 bytes.
    const std::vector<std::uint8_t> verdict = SoakWire::encode(SoakWire::TcpVerdict{4000, 3});
    const auto verdictBack = SoakWire::decodeVerdict(verdict.data(), verdict.size());
    QVERIFY(verdictBack && verdictBack->received == 4000 && verdictBack->wrong == 3);
    QVERIFY(!SoakWire::decodeVerdict(verdict.data(), 7));
}

void TestSoakChecks::ledger_data()
{
    // Each log line gives a time, a client, an event, an address and a lease length, with "-" for
    // the fields an event does not carry.
    QTest::addColumn<QString>("log");
    // The expected handedOutTwice, which must also equal the number of entries in doubles.
    QTest::addColumn<int>("twice");
    QTest::addColumn<int>("released");

    const QString a = "02:00:00:00:00:0a";
    const QString b = "02:00:00:00:00:0b";
    QTest::newRow("two clients, two addresses")
        << QString("1 %1 bound 10.0.0.10 60\n2 %2 bound 10.0.0.11 60\n").arg(a, b) << 0 << 0;
    QTest::newRow("same address while the lease runs")
        << QString("1 %1 bound 10.0.0.10 60\n30 %2 bound 10.0.0.10 60\n").arg(a, b) << 1 << 0;
    // The renewal at 50 extends a's lease to 50 + 60 = 110, so b's bind at 100 falls inside it.
    QTest::newRow("renewed lease still runs")
        << QString("1 %1 bound 10.0.0.10 60\n50 %1 renew 10.0.0.10 60\n100 %2 bound 10.0.0.10 60\n").arg(a, b) << 1 << 0;
    // a's lease runs from 1 to 1 + 60 = 61, so b binding at 62 is no double.
    QTest::newRow("after the lease ran out")
        << QString("1 %1 bound 10.0.0.10 60\n62 %2 bound 10.0.0.10 60\n").arg(a, b) << 0 << 0;
    // The release is counted in released and frees the address at once.
    QTest::newRow("after a release")
        << QString("1 %1 bound 10.0.0.10 60\n5 %1 release - -\n6 %2 bound 10.0.0.10 60\n").arg(a, b) << 0 << 1;
    // Neither vanish nor deconfig ends a's lease, so b's bind at 9 counts as a double.
    QTest::newRow("a vanished client keeps its lease")
        << QString("1 %1 bound 10.0.0.10 60\n5 %1 vanish - -\n5.1 %1 deconfig - -\n9 %2 bound 10.0.0.10 60\n").arg(a, b)
        << 1 << 0;
    // nak ends the lease without being counted as a release.
    QTest::newRow("a refused renewal ends it")
        << QString("1 %1 bound 10.0.0.10 60\n5 %1 nak - -\n9 %2 bound 10.0.0.10 60\n").arg(a, b) << 0 << 0;
    // Binding another address frees the one held before.
    QTest::newRow("moved to another address")
        << QString("1 %1 bound 10.0.0.10 60\n5 %1 bound 10.0.0.12 60\n9 %2 bound 10.0.0.10 60\n").arg(a, b) << 0 << 0;
    // Lines are taken in time order, not file order, so a's bind at 1 still comes first.
    QTest::newRow("lines out of order are sorted by time")
        << QString("30 %2 bound 10.0.0.10 60\n1 %1 bound 10.0.0.10 60\n").arg(a, b) << 1 << 0;
    // The line without enough fields and the one with a non-numeric lease are both skipped, so b
    // holds the address alone.
    QTest::newRow("garbage lines are skipped")
        << QString("nonsense\n1 %1 bound 10.0.0.10 sixty\n2 %2 bound 10.0.0.10 60\n").arg(a, b) << 0 << 0;
}

void TestSoakChecks::ledger()
{
    QFETCH(QString, log);
    QFETCH(int, twice);
    QFETCH(int, released);
    std::istringstream in(log.toStdString());
    LeaseLedger ledger;
    // read() takes in the whole log before check() compares the leases.
    ledger.read(in);
    const LeaseLedger::Totals totals = ledger.check();
    QCOMPARE(int(totals.handedOutTwice), twice);
    QCOMPARE(int(totals.doubles.size()), twice);
    QCOMPARE(int(totals.released), released);
}

QTEST_GUILESS_MAIN(TestSoakChecks)
#include "tst_soakchecks.moc"
