// SPDX-License-Identifier: GPL-3.0-or-later
// Router-mode forwarding: golden frames through both engines with real translation and user tables.
#include "routerbench.h"

#include "engine/checksum.h"
#include "engine/frameview.h"
#include "engine/icmpview.h"
#include "engine/quotedheaderview.h"
#include "engine/userrecord.h"

#include <QMap>
#include <QtTest>

namespace {

// Each outcome is checked by runSteps through the send's route, its adapter override, its
// direction and whether a packet was handed over. Drop alone expects no send at all.
enum class Outcome {
    Forward,   // onto the other adapter's wire
    Reply,     // onto the own adapter's wire
    Pass,      // on in its own direction, as an IP packet (re-fragmented if needed)
    Untouched, // on in its own direction, the frame exactly as read
    Drop,      // nothing sent (also: a fragment held for reassembly)
    Hairpin,   // back onto the own wire to another client, counted for both
};

// One frame is fed to one side of the bench, together with the result that must follow. Frames are
// named and are loaded through routerFrame, both for the input and for the golden output.
struct Step {
    RouterBench::Side side = RouterBench::Private;
    QString input;
    Outcome outcome = Outcome::Drop;
    // A Pass row that lowers the TTL still lists its rebuilt frame here. Only frames sent exactly
    // as read leave this empty, and runSteps then compares against the input frame itself.
    QStringList expected; // golden frames sent; empty for Pass/Untouched: the input itself
};

// Keeps the table rows short: the name is taken as Latin-1, and expected defaults to empty so that
// Drop, Pass and Untouched rows can omit it.
Step step(RouterBench::Side side, const char *input, Outcome outcome,
          QStringList expected = QStringList())
{
    return Step{side, QString::fromLatin1(input), outcome, expected};
}

// Short aliases for the three sides of the bench, so that a row fits on a line or two.
const RouterBench::Side Priv = RouterBench::Private;
const RouterBench::Side Pub = RouterBench::Public;
const RouterBench::Side Host = RouterBench::Host;

const char *kClient = "192.168.51.10";
const char *kSecondClient = "192.168.51.11";

// Only used in the message of a failed Drop check. sends.value(0) gives a default SentFrames
// instead of indexing past the end of an empty vector.
QString describe(const SentFrames &sent)
{
    return QStringLiteral("route %1 override %2 packet %3 frames %4")
        .arg(int(sent.route))
        .arg(sent.override)
        .arg(sent.packetGiven)
        .arg(sent.frames.size());
}

// Every checksum an IPv4 frame carries is right (the quote's header too).
bool checksumsHold(const QByteArray &bytes)
{
    // ByteView::of is given a local copy rather than the const argument. The caller's frame stays
    // as it was sent.
    QByteArray copy = bytes;
    const FrameView frame(ByteView::of(copy));
    const IPv4View ip = frame.ipv4();
    // ARP, IPv6 and runt frames pass this check trivially, so callers may run it on any frame.
    if (!ip.valid())
        return true; // not IPv4: nothing of ours to check
    if (!Checksum::verifyIPv4Header(ip))
        return false;
    // A fragment carries only part of the transport segment, and that checksum covers the whole
    // datagram. Only the IPv4 header sum can be checked here.
    if (ip.isFragment())
        return true;
    switch (ip.protocol()) {
    case Wire::kProtocolTCP: return Checksum::verifyTCP(ip);
    case Wire::kProtocolUDP: return Checksum::verifyUDP(ip);
    // Every ICMP message must have a right checksum. Error messages also quote an IPv4 header,
    // whose own checksum must hold after translation; echo messages quote nothing.
    case Wire::kProtocolICMP: {
        const ICMPView icmp(ip);
        return Checksum::verifyICMP(ip)
            && (!icmp.isError() || Checksum::verifyQuotedHeader(QuotedHeaderView(icmp)));
    }
    default: return true;
    }
}

// Expected counters for one user, or the sum over all users. They mirror the four counters of
// UserRecord and of UpTime::Totals.
struct Counts {
    quint32 sentBytes = 0, sentPackets = 0, receivedBytes = 0, receivedPackets = 0;
};

// Reads four bytes at offset as they lie in the frame, with no byte swap. This gives the same key
// form as the user table, which runSteps turns back into an address with qFromBigEndian. A frame
// shorter than offset plus 4 yields 0. Offsets 14+12 and 14+16 are the IPv4 source and destination
// after a 14-byte Ethernet header.
quint32 ipv4Field(const QByteArray &frame, int offset)
{
    return frame.size() >= offset + 4
        ? qFromUnaligned<quint32>(frame.constData() + offset)
        : 0;
}

} // namespace

// Needed so that QTest columns and QFETCH can carry Step and vectors of it.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QVector<Step>)

class TestRouterForwarder : public QObject
{
    Q_OBJECT

    // Runs the steps and checks every send and the users' counts (see decisions()).
    void runSteps(RouterBench &bench, const QVector<Step> &steps, QStringList users);

private slots:
    // Every test slot with a _data partner runs once per row that the _data slot adds.
    void decisions_data();
    void decisions();
    void hairpinning_data();
    void hairpinning();
    void lyingLengthWordDropped_data();
    void lyingLengthWordDropped();
    void unknownGatewayLeavesClientTrafficToHost();
    void icmpErrorsLeaveTheConnectionAlone();
    void usersKeepTheirMac();
};

// Every row is a sequence of steps run in order on one fresh bench. Later steps rely on the
// mappings and users that earlier steps create.
void TestRouterForwarder::decisions_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QStringList>("users"); // the users after the last step

    // The users column names the addresses that the user table must hold once the last step has
    // run, in any order.
    const QStringList client{QString::fromLatin1(kClient)};
    const QStringList none;
    // One-letter aliases keep the step lists readable. Hairpin has none here because no decision
    // row produces it.
    const Outcome F = Outcome::Forward, R = Outcome::Reply, P = Outcome::Pass,
                  U = Outcome::Untouched, D = Outcome::Drop;

    // TCP
    QTest::newRow("client SYN translated to the upstream gateway")
        << QVector<Step>{step(Priv, "tcp-syn-client", F, {"tcp-syn-public"})} << client;
    // The SYN-ACK is only forwarded because the first step created the mapping. Without that step,
    // the same frame would be a Pass to the host (see the stray-SYN row).
    QTest::newRow("SYN-ACK translated back to the client")
        << QVector<Step>{step(Priv, "tcp-syn-client", F, {"tcp-syn-public"}),
                         step(Pub, "tcp-synack-internet", F, {"tcp-synack-client"})}
        << client;
    // Paired with the next row: a bad IP header sum stops the frame before the sender is learned.
    // A bad TCP sum is found after learning, so the user exists but has zero counts.
    QTest::newRow("bad IPv4 checksum dropped before anything")
        << QVector<Step>{step(Priv, "tcp-syn-bad-ip-checksum", D)} << none;
    QTest::newRow("bad TCP checksum dropped, the sender still learned")
        << QVector<Step>{step(Priv, "tcp-syn-bad-checksum", D)} << client;
    // Pass with a golden frame: the packet goes on in its own direction, but rebuilt with a lower
    // TTL, so it differs from the input.
    QTest::newRow("client ACK without mapping passed with TTL lowered")
        << QVector<Step>{step(Priv, "tcp-ack-client", P, {"tcp-ack-client-hop"})} << client;
    // Unmapped Internet traffic creates no user and is handed on exactly as read, hence the empty
    // expected list.
    QTest::newRow("Internet SYN without mapping goes to the host unchanged")
        << QVector<Step>{step(Pub, "tcp-stray-internet", P)} << none;
    QTest::newRow("TCP header claiming more than the segment dropped")
        << QVector<Step>{step(Priv, "tcp-header-beyond-segment", D)} << client;
    // The outsider's SYN is still translated and counted in expectedCounts. That address never
    // enters the table, though, so runSteps neither checks those counts nor adds them to the
    // totals.
    QTest::newRow("client outside the subnet: no user, replies not forwarded")
        << QVector<Step>{step(Priv, "tcp-syn-outsider", F, {"tcp-syn-outsider-public"}),
                         step(Pub, "tcp-synack-outsider-internet", P)}
        << none;

    // UDP and DNS
    QTest::newRow("DNS query to the gateway redirected, answer from the gateway")
        << QVector<Step>{step(Priv, "dns-query-gateway", F, {"dns-query-public"}),
                         step(Pub, "dns-answer-internet", F, {"dns-answer-client"})}
        << client;
    // A query sent straight to a DNS server gets an ordinary mapping. Its answer goes back
    // unchanged in source, unlike the redirected query above.
    QTest::newRow("DNS server datagram without redirect uses the ordinary mapping")
        << QVector<Step>{step(Priv, "dns-query-direct", F, {"dns-query-direct-public"}),
                         step(Pub, "dns-answer-internet", F, {"dns-answer-direct-client"})}
        << client;
    // The second query must take the "-next" external port. Answers arriving in reverse order must
    // each find their own client frame, proving that the two mappings stay apart.
    QTest::newRow("redirected and direct DNS queries never share an external port")
        << QVector<Step>{step(Priv, "dns-query-gateway", F, {"dns-query-public"}),
                         step(Priv, "dns-query-direct", F, {"dns-query-direct-public-next"}),
                         step(Pub, "dns-answer-internet-next", F, {"dns-answer-direct-client"}),
                         step(Pub, "dns-answer-internet", F, {"dns-answer-client"})}
        << client;
    // Same as the row above with the two kinds of query made in the opposite order. This checks
    // that neither kind reserves a port the other then reuses.
    QTest::newRow("direct and redirected DNS queries never share an external port")
        << QVector<Step>{step(Priv, "dns-query-direct", F, {"dns-query-direct-public"}),
                         step(Priv, "dns-query-gateway", F, {"dns-query-public-next"}),
                         step(Pub, "dns-answer-internet-next", F, {"dns-answer-client"}),
                         step(Pub, "dns-answer-internet", F, {"dns-answer-direct-client"})}
        << client;
    // Without a prior query, the answer matches no mapping and creates no user.
    QTest::newRow("DNS answer nobody asked for goes to the host")
        << QVector<Step>{step(Pub, "dns-answer-internet", P)} << none;
    // In UDP over IPv4, a zero checksum means none was computed. Translation must not fill one in.
    QTest::newRow("UDP checksum 0 stays 0")
        << QVector<Step>{step(Priv, "udp-nosum-client", F, {"udp-nosum-public"})} << client;
    QTest::newRow("UDP reply translated back")
        << QVector<Step>{step(Priv, "udp-client", F, {"udp-public"}),
                         step(Pub, "udp-reply-internet", F, {"udp-reply-client"})}
        << client;
    QTest::newRow("bad UDP checksum dropped")
        << QVector<Step>{step(Priv, "udp-bad-checksum", D)} << client;
    // A datagram shorter than the 8-byte UDP header is dropped after the sender is learned.
    QTest::newRow("UDP shorter than its header dropped")
        << QVector<Step>{step(Priv, "udp-short", D)} << client;

    // ICMP errors about translated flows
    QTest::newRow("port unreachable from the Internet translated back")
        << QVector<Step>{step(Priv, "udp-client", F, {"udp-public"}),
                         step(Pub, "udp-unreachable-internet", F, {"udp-unreachable-client"})}
        << client;
    // An error whose quote matches no mapping goes to the host untouched, and nobody is learned.
    QTest::newRow("port unreachable about no mapping goes to the host")
        << QVector<Step>{step(Pub, "udp-unreachable-internet", P)} << none;
    // The reply step is needed so that the client has a datagram from the Internet to quote in its
    // own unreachable message.
    QTest::newRow("port unreachable from the client translated out")
        << QVector<Step>{step(Priv, "udp-client", F, {"udp-public"}),
                         step(Pub, "udp-reply-internet", F, {"udp-reply-client"}),
                         step(Priv, "udp-unreachable-from-client", F,
                              {"udp-unreachable-from-client-public"})}
        << client;
    // Both drops come after a mapping exists, so they are refused for their malformed quote and
    // not for a failed look-up.
    QTest::newRow("truncated quote dropped")
        << QVector<Step>{step(Priv, "udp-client", F, {"udp-public"}),
                         step(Pub, "icmp-quote-truncated", D)}
        << client;
    QTest::newRow("wrong quoted header checksum dropped")
        << QVector<Step>{step(Priv, "udp-client", F, {"udp-public"}),
                         step(Pub, "icmp-quote-bad-checksum", D)}
        << client;

    // ICMP errors about TCP connections
    const QVector<Step> connect{step(Priv, "tcp-syn-client", F, {"tcp-syn-public"}),
                                step(Pub, "tcp-synack-internet", F, {"tcp-synack-client"}),
                                step(Priv, "tcp-ack-established-client", F, {"tcp-ack-established-public"})};
    // connect brings one TCP connection through SYN, SYN-ACK and ACK. Only then does the error
    // quote a known flow whose quoted TCP checksum must be adjusted along with the addresses.
    QTest::newRow("need to fragment from the Internet translated back, TCP checksum adjusted")
        << (connect + QVector<Step>{step(Pub, "tcp-fragneeded-internet", F, {"tcp-fragneeded-client"})}) << client;
    // With only 8 quoted bytes, the quote holds ports and sequence number. The TCP checksum field
    // lies beyond it and cannot be adjusted.
    QTest::newRow("need to fragment quoting only 8 bytes translated back")
        << (connect + QVector<Step>{step(Pub, "tcp-fragneeded8-internet", F, {"tcp-fragneeded8-client"})}) << client;
    // A SYN alone is enough mapping for a time-exceeded error to be translated back.
    QTest::newRow("time exceeded about a SYN translated back (traceroute -T)")
        << QVector<Step>{step(Priv, "tcp-syn-client", F, {"tcp-syn-public"}),
                         step(Pub, "tcp-exceeded-internet", F, {"tcp-exceeded-client"})}
        << client;
    // Here the connection exists, but the error names another one, so it still goes to the host.
    // The client stays a user from connect.
    QTest::newRow("need to fragment about no connection goes to the host")
        << (connect + QVector<Step>{step(Pub, "tcp-fragneeded-nomapping-internet", P)}) << client;
    QTest::newRow("need to fragment before any connection goes to the host")
        << QVector<Step>{step(Pub, "tcp-fragneeded-internet", P)} << none;
    // A client's error about an Internet flow has its quoted destination translated to the public
    // side.
    QTest::newRow("need to fragment from the client translated out")
        << (connect + QVector<Step>{step(Priv, "tcp-fragneeded-from-client", F, {"tcp-fragneeded-from-client-public"})})
        << client;
    QTest::newRow("time exceeded from the client quoting 8 bytes translated out")
        << (connect + QVector<Step>{step(Priv, "tcp-exceeded-from-client", F, {"tcp-exceeded-from-client-public"})})
        << client;
    // Without a connection, the client's error is not translated but goes on with its TTL lowered.
    QTest::newRow("need to fragment from the client about no connection passed")
        << QVector<Step>{step(Priv, "tcp-fragneeded-from-client", P, {"tcp-fragneeded-from-client-hop"})} << client;

    // DNS over TCP
    QTest::newRow("TCP to the gateway's port 53 redirected, answer from the gateway")
        << QVector<Step>{step(Priv, "dns-tcp-syn-client", F, {"dns-tcp-syn-public"}),
                         step(Pub, "dns-tcp-synack-internet", F, {"dns-tcp-synack-client"})}
        << client;
    // The DNS-over-TCP counterpart of the UDP port-sharing rows: the direct connection must take
    // the next external port.
    QTest::newRow("redirected and direct DNS connections never share an external port")
        << QVector<Step>{step(Priv, "dns-tcp-syn-client", F, {"dns-tcp-syn-public"}),
                         step(Priv, "dns-tcp-syn-direct", F, {"dns-tcp-syn-direct-public-next"})}
        << client;

    // The host's own addresses
    QTest::newRow("TCP to the host's Internet-side address goes to the host untranslated")
        << QVector<Step>{step(Priv, "tcp-syn-host-public", P)} << client;
    // These frames are addressed to the host itself, so they are neither translated nor counted,
    // though the client is learned.
    QTest::newRow("ping to the host's Internet-side address goes to the host")
        << QVector<Step>{step(Priv, "ping-host-public", P)} << client;
    QTest::newRow("UDP to the host's Internet-side address goes to the host")
        << QVector<Step>{step(Priv, "udp-host-public", P)} << client;
    // A TTL of 1 would expire when routed, but a host address is delivered to without routing, so
    // no time-exceeded is sent.
    QTest::newRow("TTL 1 to another host address delivered, not answered")
        << QVector<Step>{step(Priv, "tcp-syn-host-other", P)} << client;

    // ICMP echo
    QTest::newRow("ping out, echo reply in")
        << QVector<Step>{step(Priv, "ping-client", F, {"ping-public"}),
                         step(Pub, "pong-internet", F, {"pong-client"})}
        << client;
    // The second client used the same echo identifier, so its identifier is moved. The error
    // quoting the moved one must find the right client and restore its identifier.
    QTest::newRow("second client's identifier moved, time exceeded brings it back")
        << QVector<Step>{step(Priv, "ping-client", F, {"ping-public"}),
                         step(Priv, "ping-second-client", F, {"ping-second-public"}),
                         step(Pub, "ping-exceeded-internet", F, {"ping-exceeded-client"})}
        << QStringList{QString::fromLatin1(kClient), QString::fromLatin1(kSecondClient)};
    // Echo replies need a mapping made by an outgoing echo request.
    QTest::newRow("echo reply without mapping goes to the host")
        << QVector<Step>{step(Pub, "pong-internet", P)} << none;
    QTest::newRow("bad ICMP checksum dropped")
        << QVector<Step>{step(Priv, "ping-bad-checksum", D)} << client;
    // Below the 8-byte ICMP header the message is dropped, though its sender is learned.
    QTest::newRow("ICMP shorter than its header dropped")
        << QVector<Step>{step(Priv, "icmp-short", D)} << client;

    // Time to live
    QTest::newRow("TTL 1 for the Internet answered by the gateway")
        << QVector<Step>{step(Priv, "ttl1-client", R, {"ttl1-exceeded"})} << client;
    // When the packet is shorter than the usual quote, the time-exceeded reply quotes all of it.
    QTest::newRow("TTL 0 of a short packet answered quoting all of it")
        << QVector<Step>{step(Priv, "ttl0-short-client", R, {"ttl0-short-exceeded"})} << client;
    // The Reply outcome sends the error back out of the client's own adapter. Its checksums are
    // still verified in runSteps.
    QTest::newRow("TTL 1 echo request answered quoting all of it")
        << QVector<Step>{step(Priv, "ttl1-ping-client", R, {"ttl1-ping-exceeded"})} << client;
    // Expired ICMP error messages are never answered with another error, which keeps errors from
    // producing errors.
    QTest::newRow("TTL 1 port unreachable dropped unanswered")
        << QVector<Step>{step(Priv, "ttl1-unreachable-client", D)} << client;
    QTest::newRow("TTL 1 time exceeded dropped unanswered")
        << QVector<Step>{step(Priv, "ttl1-exceeded-from-client", D)} << client;
    QTest::newRow("TTL 1 redirect dropped unanswered")
        << QVector<Step>{step(Priv, "ttl1-redirect-client", D)} << client;
    QTest::newRow("TTL 1 parameter problem dropped unanswered")
        << QVector<Step>{step(Priv, "ttl1-problem-client", D)} << client;
    // A TTL-1 packet for the gateway needs no routing and is handed on, not answered.
    QTest::newRow("TTL 1 for the gateway itself not answered")
        << QVector<Step>{step(Priv, "ttl1-gateway", P)} << client;

    // Host frames, group frames, other protocols
    QTest::newRow("host frame from 192.168.137.1 dropped")
        << QVector<Step>{step(Host, "host-hosted-source", D)} << none;
    QTest::newRow("host frame from the gateway address goes out")
        << QVector<Step>{step(Host, "host-gateway-source", P)} << none;
    // Untouched frames are sent exactly as read with no packet given, and they create no user.
    QTest::newRow("DHCP broadcast untouched")
        << QVector<Step>{step(Priv, "dhcp-discover", U)} << none;
    QTest::newRow("ARP untouched on both sides")
        << QVector<Step>{step(Priv, "arp-request", U), step(Pub, "arp-request", U)} << none;
    QTest::newRow("IPv6 untouched")
        << QVector<Step>{step(Priv, "ipv6-unicast", U)} << none;
    // An IP protocol the translator does not know is still routed, with its TTL lowered, but it is
    // not translated.
    QTest::newRow("other IP protocol passed with TTL lowered")
        << QVector<Step>{step(Priv, "gre-client", P, {"gre-client-hop"})} << client;

    // Truncated frames
    QTest::newRow("runt frame dropped") << QVector<Step>{step(Priv, "runt", D)} << none;
    // A truncated frame is dropped on either side, before any sender is learned.
    QTest::newRow("cut IPv4 header dropped")
        << QVector<Step>{step(Priv, "ipv4-cut-header", D), step(Pub, "ipv4-cut-header", D)}
        << none;
    QTest::newRow("IPv4 payload shorter than its total length dropped")
        << QVector<Step>{step(Priv, "ipv4-cut-payload", D), step(Pub, "ipv4-cut-payload", D)}
        << none;

    // Fragmentation
    QTest::newRow("translated packet above the public MTU leaves in fragments")
        << QVector<Step>{step(Priv, "udp-1500-client", F,
                              {"udp-1500-public-0", "udp-1500-public-1"})}
        << client;
    // The first fragment is held, which counts as Drop. The second completes the datagram, which
    // is translated and counted as one packet of the second fragment's length.
    QTest::newRow("client fragments reassembled and translated whole")
        << QVector<Step>{step(Priv, "udp-frag-client-0", D),
                         step(Priv, "udp-frag-client-1", F, {"udp-frag-public"})}
        << client;
    QTest::newRow("client fragments in reverse order")
        << QVector<Step>{step(Priv, "udp-frag-client-1", D),
                         step(Priv, "udp-frag-client-0", F, {"udp-frag-public"})}
        << client;
}

// Each step's sends are compared byte for byte with the golden frames; afterwards the user
// table must hold exactly the expected users, learned from traffic, and every forwarded
// frame (and nothing else) must be counted for its user with its length as read.
void TestRouterForwarder::decisions()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, users);
    // Each row gets its own bench, so no mappings, users or totals carry over between rows.
    RouterBench bench;
    runSteps(bench, steps, users);
}

void TestRouterForwarder::runSteps(RouterBench &bench, const QVector<Step> &steps, QStringList users)
{
    // Keyed like the user table, by the raw address as ipv4Field reads it. Built up step by step,
    // and read back only for addresses the table holds.
    QMap<quint32, Counts> expectedCounts;
    Counts expectedTotals;
    for (const Step &s : steps) {
        const QByteArray input = routerFrame(s.input);
        // Drop and Untouched are the outcomes in which no packet may be handed over to the send
        // path. Those steps run the bench with poison set.
        const bool poison = s.outcome == Outcome::Drop || s.outcome == Outcome::Untouched;
        const QVector<SentFrames> sends = bench.run(s.side, input, poison);
        const QString where = s.input + QLatin1String(": ");

        if (s.outcome == Outcome::Drop) {
            // Any send at all fails a Drop step. The message describes the first send.
            QVERIFY2(sends.isEmpty(), qPrintable(where + describe(sends.value(0))));
            continue;
        }
        // Every other step makes exactly one send. A fragmented packet shows up as several frames
        // inside that one send.
        QCOMPARE(sends.size(), 1);
        const SentFrames &sent = sends.first();
        QStringList expected = s.expected;
        if (expected.isEmpty())
            expected << s.input;
        QVector<QByteArray> golden;
        for (const QString &name : expected)
            golden.append(routerFrame(name));

        switch (s.outcome) {
        case Outcome::Forward:
            QCOMPARE(sent.route, SendRoute::Wire);
            // Forward must name the opposite adapter: private for frames read on the public side,
            // public for the rest.
            QCOMPARE(sent.override, s.side == Pub ? RouterBench::kPrivateHandle
                                                  : RouterBench::kPublicHandle);
            QVERIFY(sent.packetGiven);
            break;
        case Outcome::Reply:
            // A Reply leaves by the adapter it came in on, so no override is set, and whether a
            // packet is given is not checked.
            QCOMPARE(sent.route, SendRoute::Wire);
            QCOMPARE(sent.override, AdapterHandle(0));
            break;
        case Outcome::Hairpin:
            QCOMPARE(sent.route, SendRoute::Wire);
            QCOMPARE(sent.override, AdapterHandle(0));
            QVERIFY(sent.packetGiven);
            break;
        case Outcome::Pass:
        case Outcome::Untouched:
            QCOMPARE(sent.route, SendRoute::Same);
            QCOMPARE(sent.override, AdapterHandle(0));
            // Pass and Untouched differ only in packetGiven. Host frames continue towards the wire
            // as sent by the stack, and the rest continue towards the stack as read from the wire.
            QCOMPARE(sent.direction, quint32(s.side == Host ? PacketFromStack : PacketFromWire));
            QCOMPARE(sent.packetGiven, s.outcome == Outcome::Pass);
            break;
        case Outcome::Drop:
            break;
        }
        QCOMPARE(sent.frames.size(), golden.size());
        for (int i = 0; i < golden.size(); ++i) {
            // Byte-for-byte comparison; on failure, both frames are printed in hex.
            QVERIFY2(sent.frames.at(i) == golden.at(i),
                     qPrintable(where + QLatin1String("\n got  ") + sent.frames.at(i).toHex(' ')
                                + QLatin1String("\n want ") + golden.at(i).toHex(' ')));
            // Untouched frames are the input as read, which may carry any sums. Every frame the
            // engine built must have right ones.
            if (s.outcome != Outcome::Untouched) // what the engine wrote carries right sums
                QVERIFY2(checksumsHold(sent.frames.at(i)), qPrintable(where + expected.at(i)));
        }

        // Only forwarded and hairpinned frames are counted, always with the length of the input
        // frame as read. For example, udp-1500-client counts one packet of its input length,
        // though it leaves as two fragments.
        if (s.outcome == Outcome::Forward) {
            // The user is the client that sent it, or the client it goes to.
            const quint32 user = s.side == Pub ? ipv4Field(golden.first(), 14 + 16)
                                               : ipv4Field(input, 14 + 12);
            Counts &counts = expectedCounts[user];
            if (s.side == Pub) {
                counts.receivedBytes += quint32(input.size());
                counts.receivedPackets += 1;
            } else {
                counts.sentBytes += quint32(input.size());
                counts.sentPackets += 1;
            }
        }
        // A hairpinned frame counts once as sent for its source client and once as received for
        // the client it was delivered to.
        if (s.outcome == Outcome::Hairpin) {
            // Sent by the client it came from, received by the client it went to.
            Counts &from = expectedCounts[ipv4Field(input, 14 + 12)];
            from.sentBytes += quint32(input.size());
            from.sentPackets += 1;
            Counts &to = expectedCounts[ipv4Field(golden.first(), 14 + 16)];
            to.receivedBytes += quint32(input.size());
            to.receivedPackets += 1;
        }
    }

    // Every learned user must come from traffic and carry exactly the counts collected above.
    const QHash<quint32, UserRecord> table = bench.users().users();
    QStringList learned;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        learned << QHostAddress(qFromBigEndian(it.key())).toString();
        QCOMPARE(it->origin, quint32(UserFromTraffic));
        // value() gives zero counts for users whose steps forwarded nothing, such as the
        // bad-TCP-checksum row.
        const Counts counts = expectedCounts.value(it.key());
        QCOMPARE(it->bytesSent, counts.sentBytes);
        QCOMPARE(it->packetsSent, counts.sentPackets);
        QCOMPARE(it->bytesReceived, counts.receivedBytes);
        QCOMPARE(it->packetsReceived, counts.receivedPackets);
        // Totals are summed over table users only. Counts recorded for addresses that were never
        // learned, such as the outsider's, stay out of them.
        expectedTotals.sentBytes += counts.sentBytes;
        expectedTotals.sentPackets += counts.sentPackets;
        expectedTotals.receivedBytes += counts.receivedBytes;
        expectedTotals.receivedPackets += counts.receivedPackets;
    }
    // The hash has no set order, so both lists are sorted before they are compared.
    learned.sort();
    users.sort();
    QCOMPARE(learned, users);
    // The clock's totals must equal the sum of the users' counters.
    const UpTime::Totals totals = bench.clock().snapshot();
    QCOMPARE(totals.sentBytes, expectedTotals.sentBytes);
    QCOMPARE(totals.sentPackets, expectedTotals.sentPackets);
    QCOMPARE(totals.receivedBytes, expectedTotals.receivedBytes);
    QCOMPARE(totals.receivedPackets, expectedTotals.receivedPackets);
}

void TestRouterForwarder::hairpinning_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QStringList>("users");
    const Outcome F = Outcome::Forward, H = Outcome::Hairpin, D = Outcome::Drop;
    // With both clients learned, the second client's echo step moves its identifier, as in the
    // decision rows.
    const QStringList both{QString::fromLatin1(kClient), QString::fromLatin1(kSecondClient)};
    // Both clients ping first, so that both are users (the second one's identifier moves).
    const QVector<Step> pings{step(Priv, "ping-client", F, {"ping-public"}),
                              step(Priv, "ping-second-client", F, {"ping-second-public"})};

    // Both frames are hairpinned: the client's SYN reaches the second client, and the SYN-ACK from
    // there comes back to the client.
    QTest::newRow("a client reaches another's mapped port through the public address")
        << (pings + QVector<Step>{step(Priv, "hairpin-syn-client", H, {"hairpin-syn-second"}),
                                  step(Priv, "hairpin-synack-second", H, {"hairpin-synack-client"})})
        << both;
    QTest::newRow("UDP hairpinned too")
        << (pings + QVector<Step>{step(Priv, "hairpin-udp-client", H, {"hairpin-udp-second"})}) << both;
    // Without the pings, the second client was never learned, so the hairpinned SYN is dropped and
    // only the sender becomes a user.
    QTest::newRow("mapped client not connected: nothing goes out, nothing to the host")
        << QVector<Step>{step(Priv, "hairpin-syn-client", D)} << QStringList{QString::fromLatin1(kClient)};
}

// Static mappings of external port 8080 to 192.168.51.11:80, TCP and UDP. A client's packet
// for the public address and that port goes straight to the mapped client, which sees it
// from the public address and an external port; its answer goes back the same way. Nothing
// reaches the upstream router or the host's stack.
void TestRouterForwarder::hairpinning()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, users);
    RouterBench bench;
    // 0xC0A8330B is kSecondClient. Both mappings are added before any step runs, and each add must
    // succeed.
    QVERIFY(bench.translator().tcpTable()->addStaticMapping(0xC0A8330B, 80, 0, 8080));
    QVERIFY(bench.translator().udpTable()->addStaticMapping(0xC0A8330B, 80, 0, 8080));
    runSteps(bench, steps, users);
}

void TestRouterForwarder::lyingLengthWordDropped_data()
{
    QTest::addColumn<quint32>("length");
    // 0 and 13 are too short to hold even the 14-byte Ethernet header. The last two exceed the
    // buffer size.
    QTest::newRow("zero") << 0u;
    QTest::newRow("13 bytes") << 13u;
    QTest::newRow("one byte beyond the buffer") << quint32(kMaxFrameSize + 1);
    QTest::newRow("far beyond the buffer") << 0xFFFFFFFFu;
}

// A record whose length word cannot be true is never read, on either engine.
void TestRouterForwarder::lyingLengthWordDropped()
{
    QFETCH(quint32, length);
    RouterBench bench;
    const QByteArray syn = routerFrame(QStringLiteral("tcp-syn-client"));
    for (RouterBench::Side side : {Priv, Pub, Host}) {
        // A valid frame is left in the buffer first, so the rejection that follows comes from the
        // bad length word and not from an empty buffer.
        bench.run(side, syn); // leave a valid frame in the buffer
        QVERIFY(bench.runBuffer(side, length, true).isEmpty());
    }
}

// Until the upstream gateway's MAC is known nothing can be forwarded out: client traffic
// goes to the host's stack as the description's failed look-ups do, and creates no mapping.
void TestRouterForwarder::unknownGatewayLeavesClientTrafficToHost()
{
    // The false argument builds a bench without the upstream gateway's MAC.
    RouterBench bench(false);
    // One TCP, one redirected-DNS and one ICMP frame, so each of the three translation tables is
    // tried.
    for (const char *name : {"tcp-syn-client", "dns-query-gateway", "ping-client"}) {
        const QVector<SentFrames> sends = bench.run(Priv, routerFrame(QString::fromLatin1(name)));
        QCOMPARE(sends.size(), 1);
        QCOMPARE(sends.first().route, SendRoute::Same);
        QCOMPARE(sends.first().override, AdapterHandle(0));
    }
    // All three tables stay empty, because a mapping is only made for traffic that can be
    // forwarded.
    QCOMPARE(bench.translator().tcpTable()->size(), 0);
    QCOMPARE(bench.translator().udpTable()->size(), 0);
    QCOMPARE(bench.translator().icmpTable()->size(), 0);
    QCOMPARE(bench.users().users().size(), 1); // the client is still learned
}

// "Need to fragment" is a soft error (RFC 5382 section 6): the connection it names keeps its
// state, its last-seen time (so its 7440-second time-out) and its counters, whichever side
// it comes from; and an error about a connection that is not there creates none.
void TestRouterForwarder::icmpErrorsLeaveTheConnectionAlone()
{
    RouterBench bench;
    // These errors come before any connection exists. They must create none, whichever side they
    // come from.
    for (const char *name : {"tcp-fragneeded-internet", "tcp-exceeded-internet"})
        bench.run(Pub, routerFrame(QString::fromLatin1(name)));
    for (const char *name : {"tcp-fragneeded-from-client", "tcp-exceeded-from-client"})
        bench.run(Priv, routerFrame(QString::fromLatin1(name)));
    QCOMPARE(bench.translator().tcpTable()->size(), 0);

    // The handshake leaves exactly one mapping in the Established state. Its key and entry are
    // kept for the later comparison.
    bench.run(Priv, routerFrame(QStringLiteral("tcp-syn-client")));
    bench.run(Pub, routerFrame(QStringLiteral("tcp-synack-internet")));
    bench.run(Priv, routerFrame(QStringLiteral("tcp-ack-established-client")));
    const QHash<PortKey, PortEntry> before = bench.translator().tcpTable()->mappings();
    QCOMPARE(before.size(), 1);
    const PortKey key = before.cbegin().key();
    QCOMPARE(int(before.cbegin()->state), int(PortState::Established));

    // Five clock ticks let time pass, so a refreshed lastSeen would now differ from the kept one.
    for (int i = 0; i < 5; ++i)
        QVERIFY(QMetaObject::invokeMethod(&bench.clock(), "timeout"));
    // Each error is still translated, as the override shows, but without touching the entry it
    // names.
    for (const char *name : {"tcp-fragneeded-internet", "tcp-fragneeded8-internet", "tcp-exceeded-internet"})
        QCOMPARE(bench.run(Pub, routerFrame(QString::fromLatin1(name))).first().override, RouterBench::kPrivateHandle);
    for (const char *name : {"tcp-fragneeded-from-client", "tcp-exceeded-from-client"})
        QCOMPARE(bench.run(Priv, routerFrame(QString::fromLatin1(name))).first().override, RouterBench::kPublicHandle);

    const QHash<PortKey, PortEntry> after = bench.translator().tcpTable()->mappings();
    QCOMPARE(after.size(), 1);
    const PortEntry entry = after.value(key);
    const PortEntry old = before.value(key);
    QCOMPARE(int(entry.state), int(PortState::Established));
    QCOMPARE(entry.lastSeen, old.lastSeen);
    QCOMPARE(entry.packetsIn, old.packetsIn);
    QCOMPARE(entry.packetsOut, old.packetsOut);
    // The idle limit follows from the kept Established state, so this checks that the errors did
    // not shorten it.
    QCOMPARE(bench.translator().tcpIdleSeconds(key, entry), 7440u);
}

// The user is learned with the MAC of its first frame, and its later replies go to that MAC;
// a frame that claims the gateway's own address as its source makes no user.
void TestRouterForwarder::usersKeepTheirMac()
{
    RouterBench bench;
    bench.run(Priv, routerFrame(QStringLiteral("tcp-syn-client")));
    // The user's MAC is the source MAC of the SYN frame that first made it known.
    QCOMPARE(bench.users().macOf(rawAddress(kClient)), macBytes(macAddress(0x00, 0x0a)));

    // host-gateway-source read from the wire: a client pretending to be the gateway.
    const QVector<SentFrames> sends = bench.run(Priv, routerFrame(QStringLiteral("host-gateway-source")));
    // The spoofed frame still makes one send. It must not learn the gateway address or add a user.
    QCOMPARE(sends.size(), 1);
    QVERIFY(bench.users().macOf(rawAddress("192.168.51.1")).isEmpty());
    QCOMPARE(bench.users().users().size(), 1);
}

// Builds main for the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestRouterForwarder)
#include "tst_routerforwarder.moc"
