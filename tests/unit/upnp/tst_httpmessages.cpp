// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP and SSDP messages: parsing from partial buffers, completeness, and what we write.
#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"

#include <QtTest>

using Fields = QMap<QString, QString>;

// Qt Test case for HttpRequest and HttpResponse. Each `_data` slot fills rows that its partner
// slot reads back by column name with QFETCH and QTEST.
class TestHttpMessages : public QObject
{
    Q_OBJECT

private slots:
    void parsesRequests_data();
    void parsesRequests();
    void completeness_data();
    void completeness();
    void growingBufferBecomesReadyOnce();
    void parsesResponses_data();
    void parsesResponses();
    void writesRequests_data();
    void writesRequests();
    void writesResponses_data();
    void writesResponses();
    void settingANameAgainReplacesIt();
};

void TestHttpMessages::parsesRequests_data()
{
    // Column names and types must match what parsesRequests fetches. Fields is a QMap, so header
    // and parameter maps compare by key, whatever order they were parsed in.
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Fields>("headers");
    QTest::addColumn<Fields>("parameters");
    QTest::addColumn<QByteArray>("body");

    // Without the blank line that ends the head, nothing is parsed. The getters report their
    // defaults: GET, an empty path, HTTP/1.1 and no headers.
    QTest::newRow("no end of head yet") << QByteArray("GET /desc/root HTTP/1.1\r\nHost: 192.168.137.1\r\n")
                                        << "GET" << "" << "HTTP/1.1" << Fields{} << Fields{} << QByteArray();
    QTest::newRow("empty buffer") << QByteArray() << "GET" << "" << "HTTP/1.1" << Fields{} << Fields{} << QByteArray();
    QTest::newRow("description request")
        << QByteArray("GET /desc/root HTTP/1.1\r\nHost: 192.168.137.1\r\n\r\n") << "GET" << "/desc/root" << "HTTP/1.1"
        << Fields{{"host", "192.168.137.1"}} << Fields{} << QByteArray();
    // The value loses the blanks around it but keeps its quotes. The name is lower-cased.
    QTest::newRow("soapaction blanks and quotes")
        << QByteArray("POST /control/wan_ip_conn HTTP/1.1\r\nSOAPAction:   "
                      "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetStatusInfo\"  \r\n\r\n")
        << "POST" << "/control/wan_ip_conn" << "HTTP/1.1"
        << Fields{{"soapaction", "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetStatusInfo\""}} << Fields{}
        << QByteArray();
    // The query is cut off the path. Each pair splits at its first '=', so b keeps "2=3".
    QTest::newRow("query parameters") << QByteArray("GET /x?a=1&b=2=3 HTTP/1.0\r\nA: b\r\n\r\n") << "GET" << "/x"
                                      << "HTTP/1.0" << Fields{{"a", "b"}} << Fields{{"a", "1"}, {"b", "2=3"}}
                                      << QByteArray();
    // A pair with no '=' maps to an empty value. A repeated name keeps its last value, here 2.
    QTest::newRow("parameter without value, later name wins")
        << QByteArray("GET /x?flag&k=1&k=2 HTTP/1.1\r\nA: b\r\n\r\n") << "GET" << "/x" << "HTTP/1.1"
        << Fields{{"a", "b"}} << Fields{{"flag", ""}, {"k", "2"}} << QByteArray();
    // NT and nt are the same name once lower-cased, so the later "two" wins. "X-Odd " keeps its
    // trailing blank, and a line without a colon becomes a name with an empty value.
    QTest::newRow("names lower-cased, not trimmed; later header wins")
        << QByteArray("NOTIFY * HTTP/1.1\r\nNT: one\r\nnt: two\r\nX-Odd :v\r\nNoColon\r\n\r\n") << "NOTIFY" << "*"
        << "HTTP/1.1" << Fields{{"nt", "two"}, {"x-odd ", "v"}, {"nocolon", ""}} << Fields{} << QByteArray();
    // Only the first colon separates name from value, so the port stays in the value.
    QTest::newRow("value keeps further colons")
        << QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n") << "M-SEARCH" << "*" << "HTTP/1.1"
        << Fields{{"host", "239.255.255.250:1900"}} << Fields{} << QByteArray();
    // The request line splits at each single space. The double space gives an empty path, and "/x"
    // lands in the version.
    QTest::newRow("two spaces make an empty target")
        << QByteArray("GET  /x HTTP/1.1\r\nA: b\r\n\r\n") << "GET" << "" << "/x" << Fields{{"a", "b"}} << Fields{}
        << QByteArray();
    // The body is every byte after the blank line, its own CRLF included. Content-Length does not
    // trim it.
    QTest::newRow("body is the raw rest")
        << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nab\r\n") << "POST" << "/p" << "HTTP/1.1"
        << Fields{{"content-length", "4"}} << Fields{} << QByteArray("ab\r\n");
    // The NUL is appended as a char so it stays in the buffer. The head's text ends there:
    // "X-Hidden" becomes a colonless name and ": y" is lost, yet the body after the blank line is
    // still found.
    QTest::newRow("nothing after a NUL in the head")
        << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\nX-Hidden") + '\0' + QByteArray(": y\r\n\r\nbody") << "GET" << "/a" << "HTTP/1.1"
        << Fields{{"host", "h"}, {"x-hidden", ""}} << Fields{} << QByteArray("body");
}

void TestHttpMessages::parsesRequests()
{
    QFETCH(QByteArray, buffer);
    // The constructor parses the whole buffer at once. The getters below only read the result.
    const HttpRequest request(buffer);
    QTEST(request.method(), "method");
    QTEST(request.path(), "path");
    QTEST(request.version(), "version");
    QTEST(request.headers(), "headers");
    QTEST(request.parameters(), "parameters");
    QTEST(request.body(), "body");
}

void TestHttpMessages::completeness_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("complete");

    // The head declares 10 body bytes; the rows below vary how many follow.
    const QByteArray head = "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    // With no blank line there is no declared length to wait for, so the buffer counts as
    // complete. That is why growingBufferBecomesReadyOnce also needs hasHeaders().
    QTest::newRow("no head: complete but headerless") << QByteArray("GET / HTTP/1.1\r\n") << true;
    QTest::newRow("5 of 10") << head + "12345" << false;
    QTest::newRow("10 of 10") << head + "1234567890" << true;
    // Completeness needs the body size to equal the declared length exactly, so 12 bytes against
    // 10 stays incomplete.
    QTest::newRow("12 of 10 never completes") << head + "123456789012" << false;
    QTest::newRow("no length, no body") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n") << true;
    // No Content-Length acts as length 0, so one body byte makes the message incomplete.
    QTest::newRow("no length, a body") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\nx") << false;
    // An unreadable length behaves like none: with an empty body the message is complete.
    QTest::newRow("length not a number") << QByteArray("GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n") << true;
    // A length of -1 can never match a body size, so the message is never complete.
    QTest::newRow("negative length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << false;
}

void TestHttpMessages::completeness()
{
    QFETCH(QByteArray, buffer);
    // The same buffer goes through both classes, including request lines fed to HttpResponse.
    // Completeness does not depend on the first line.
    QTEST(HttpRequest(buffer).isComplete(), "complete");
    QTEST(HttpResponse(buffer).isComplete(), "complete");
}

// A receiver parses its whole buffer after every segment: the request is ready (headers and
// complete) exactly once, when its last byte has come.
void TestHttpMessages::growingBufferBecomesReadyOnce()
{
    // The body "<a>body</a>\n" is exactly 12 bytes, matching its Content-Length.
    const QByteArray message = "POST /control/wan_ip_conn HTTP/1.1\r\nContent-Length: 12\r\nSOAPAction: x\r\n\r\n"
                               "<a>body</a>\n";
    int readyAt = -1;
    // Both ends are included: the empty prefix and the whole message are each parsed afresh.
    for (int length = 0; length <= message.size(); ++length) {
        const HttpRequest request(message.left(length));
        // Before the head ends, isComplete() alone is true, so hasHeaders() gates it. After the
        // head, the body stays short of 12 until the last byte arrives.
        if (request.hasHeaders() && request.isComplete()) {
            // Fails if a second prefix also reads as ready.
            QCOMPARE(readyAt, -1);
            readyAt = length;
        }
    }
    // Ready exactly at the full size, never earlier.
    QCOMPARE(readyAt, message.size());
}

void TestHttpMessages::parsesResponses_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Fields>("headers");

    QTest::newRow("precondition failed") << QByteArray("HTTP/1.1 412 Precondition Failed\r\nServer: x\r\n\r\n")
                                         << "HTTP/1.1" << 412 << "Precondition Failed" << Fields{{"server", "x"}};
    QTest::newRow("search response")
        << QByteArray("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: http://10.0.0.1:5000/rootDesc.xml\r\n\r\n")
        << "HTTP/1.1" << 200 << "OK"
        << Fields{{"cache-control", "max-age=120"}, {"location", "http://10.0.0.1:5000/rootDesc.xml"}};
    // A non-numeric status reads as 0, while the reason is still the rest of the line.
    QTest::newRow("status not a number") << QByteArray("HTTP/1.1 abc Odd\r\nA: b\r\n\r\n") << "HTTP/1.1" << 0 << "Odd"
                                         << Fields{{"a", "b"}};
    // Without the blank line nothing is parsed, so the defaults come back: 200, OK and HTTP/1.1,
    // not the partial line's 500.
    QTest::newRow("no head yet") << QByteArray("HTTP/1.1 500 Internal") << "HTTP/1.1" << 200 << "OK" << Fields{};
}

void TestHttpMessages::parsesResponses()
{
    QFETCH(QByteArray, buffer);
    const HttpResponse response(buffer);
    QTEST(response.version(), "version");
    QTEST(response.statusCode(), "status");
    QTEST(response.reasonPhrase(), "reason");
    QTEST(response.headers(), "headers");
}

void TestHttpMessages::writesRequests_data()
{
    // Using HttpRequest as a column requires it to be a registered, copyable metatype.
    QTest::addColumn<HttpRequest>("request");
    QTest::addColumn<QByteArray>("written");

    // Header names are written exactly as given, not lower-cased as parsed names are, and the head
    // ends with an empty line.
    HttpRequest search(QStringLiteral("M-SEARCH"), QStringLiteral("*"));
    search.setHeader("HOST", "239.255.255.250:1900");
    search.setHeader("MAN", "\"ssdp:discover\"");
    search.setHeader("MX", "3");
    search.setHeader("ST", "urn:schemas-upnp-org:device:InternetGatewayDevice:1");
    QTest::newRow("search keeps header names byte for byte")
        << search
        << QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
                      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");

    HttpRequest query(QStringLiteral("GET"), QStringLiteral("/x"));
    query.setParameter("a", "1");
    query.setParameter("b", "2=3");
    // setVersion replaces the default HTTP/1.1 on the request line.
    query.setVersion("HTTP/1.0");
    query.setBody("é");
    // Parameters become the query in the order they were set. No Content-Length is added for the
    // body, and the expected bytes C3 A9 are é in UTF-8.
    QTest::newRow("parameters and body") << query << QByteArray("GET /x?a=1&b=2=3 HTTP/1.0\r\n\r\n\xc3\xa9");
}

void TestHttpMessages::writesRequests()
{
    QFETCH(HttpRequest, request);
    QTEST(request.toByteArray(), "written");
}

void TestHttpMessages::writesResponses_data()
{
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<QByteArray>("written");

    // Responses default to HTTP/1.1 on the status line.
    HttpResponse plain(200, QStringLiteral("OK"));
    plain.setHeader("Server", "Tarnwick UPnP");
    QTest::newRow("server only") << plain << QByteArray("HTTP/1.1 200 OK\r\nServer: Tarnwick UPnP\r\n\r\n");

    // Headers are written in the order they were set.
    HttpResponse raised(412, QStringLiteral("Precondition Failed"));
    raised.setHeader("cache-control", "max-age=1800");
    raised.setHeader("SID", "uuid:1");
    // An empty name is kept and written as a line that starts with the colon.
    raised.setHeader("", "empty name");
    raised.setBody("x");
    // Only the first letter of a name is raised: cache-control becomes Cache-control, and SID is
    // left as it was.
    QTest::newRow("first letter raised")
        << raised << QByteArray("HTTP/1.1 412 Precondition Failed\r\nCache-control: max-age=1800\r\nSID: uuid:1\r\n"
                                ": empty name\r\n\r\nx");
}

void TestHttpMessages::writesResponses()
{
    QFETCH(HttpResponse, response);
    QTEST(response.toByteArray(), "written");
}

void TestHttpMessages::settingANameAgainReplacesIt()
{
    HttpResponse response(200, QStringLiteral("OK"));
    response.setHeader("A", "1");
    response.setHeader("B", "2");
    response.setHeader("A", "3");
    // Setting A again keeps its first place, before B, and only its value becomes 3.
    QCOMPARE(response.toByteArray(), QByteArray("HTTP/1.1 200 OK\r\nA: 3\r\nB: 2\r\n\r\n"));
    // Names compare exactly: another case is another name.
    response.setHeader("a", "4");
    // A, B and a give three entries.
    QCOMPARE(response.headers().size(), 3);
}

// Runs the slots under a QCoreApplication. The .moc include below is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestHttpMessages)
#include "tst_httpmessages.moc"
