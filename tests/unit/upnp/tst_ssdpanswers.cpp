// SPDX-License-Identifier: GPL-3.0-or-later
// The SSDP responder's answers to the searches it receives (the socket is tested end to end).
#include "upnp/httpresponse.h"
#include "upnp/ssdpserver.h"

#include <QtTest>

// Checks which search targets the responder answers, in what order, and what each answer carries;
// the socket itself is left out, so each row goes straight from a datagram to the list of answers.
class TestSsdpAnswers : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void oneAnswerByteForByte();
};

namespace {

// Builds a search datagram with MX 2 and the given method; a null target leaves out the ST line
// altogether, which the "no ST" row relies on.
QByteArray search(const QByteArray &target, const QByteArray &method = "M-SEARCH")
{
    QByteArray datagram = method + " * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n";
    if (!target.isNull())
        datagram += "ST: " + target + "\r\n";
    return datagram + "\r\n";
}

} // namespace

void TestSsdpAnswers::answers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("targets"); // the ST of each answer, in order

    // The eight targets in the order an ssdp:all search must return them; each one also gets its
    // own single-target row below, which expects exactly that one answer.
    const QStringList all = {
        "upnp:rootdevice",
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "urn:schemas-upnp-org:device:WANConnectionDevice:1",
        "urn:schemas-upnp-org:device:WANDevice:1",
        "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1",
        "urn:schemas-upnp-org:service:WANIPConnection:1",
        "urn:schemas-upnp-org:service:WANPPPConnection:1",
        "urn:schemas-upnp-org:service:Layer3Forwarding:1",
    };
    QTest::newRow("ssdp:all") << search("ssdp:all") << all;
    for (const QString &target : all)
        QTest::addRow("%s", qPrintable(target)) << search(target.toLatin1()) << QStringList{target};
    // The device's own uuid as ST gets no answer, even though every USN starts with that uuid.
    QTest::newRow("own uuid") << search("uuid:1048731f-4fdd-4be2-a64d-a282e97151cc") << QStringList{};
    // Matching is case-sensitive: the well-known target with a different letter case is treated as
    // unknown.
    QTest::newRow("other letter case") << search("UPNP:rootdevice") << QStringList{};
    QTest::newRow("unknown target") << search("urn:schemas-upnp-org:device:MediaServer:1") << QStringList{};
    QTest::newRow("no ST") << search(QByteArray()) << QStringList{};
    QTest::newRow("NOTIFY") << search("upnp:rootdevice", "NOTIFY") << QStringList{};
    QTest::newRow("lower-case method") << search("upnp:rootdevice", "m-search") << QStringList{};
    // The explicit length of 9 keeps every byte of this non-HTTP datagram, including the leading
    // control bytes.
    QTest::newRow("not HTTP at all") << QByteArray("\x01\x02garbage", 9) << QStringList{};
}

void TestSsdpAnswers::answers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, targets);
    SSDPServer responder;
    responder.setAddress(QHostAddress("192.168.137.1"));
    responder.setPort(49152);
    // The address and port set above go into each Location header; answers returns one raw
    // datagram for each matched target.
    const QList<QByteArray> answers = responder.answers(HttpRequest(datagram));
    QCOMPARE(answers.size(), targets.size());
    for (int i = 0; i < answers.size(); ++i) {
        const HttpResponse answer(answers.at(i));
        QCOMPARE(answer.statusCode(), 200);
        QCOMPARE(answer.header("st"), targets.at(i));
        // The USN is the device uuid, then "::", then the same ST, e.g. "uuid:…::upnp:rootdevice".
        QCOMPARE(answer.header("usn"), "uuid:1048731f-4fdd-4be2-a64d-a282e97151cc::" + targets.at(i));
        QCOMPARE(answer.header("location"), QStringLiteral("http://192.168.137.1:49152/desc/root"));
    }
}

void TestSsdpAnswers::oneAnswerByteForByte()
{
    SSDPServer responder;
    responder.setAddress(QHostAddress("192.168.51.1"));
    responder.setPort(40123);
    // Pins the whole datagram: status line, header order, a max-age of 1800 and the blank line
    // that ends it.
    QCOMPARE(responder.answers(HttpRequest(search("upnp:rootdevice"))),
             QList<QByteArray>{"HTTP/1.1 200 OK\r\nCache-Control: max-age=1800\r\nServer: Tarnwick UPnP\r\n"
                               "Location: http://192.168.51.1:40123/desc/root\r\nST: upnp:rootdevice\r\n"
                               "USN: uuid:1048731f-4fdd-4be2-a64d-a282e97151cc::upnp:rootdevice\r\n\r\n"});
}

QTEST_GUILESS_MAIN(TestSsdpAnswers)
#include "tst_ssdpanswers.moc"
