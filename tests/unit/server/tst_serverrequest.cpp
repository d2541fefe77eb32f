// SPDX-License-Identifier: GPL-3.0-or-later
// The request URL of the server client: scheme, path, and the sorted query with "r" and "v".
#include "server/serverrequest.h"

#include <QtTest>

namespace {

const QUuid kNonce(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
const QString kNonceQuery = QStringLiteral("r=%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D");

} // namespace

class TestServerRequest : public QObject
{
    Q_OBJECT

private slots:
    void url_data();
    void url();
};

void TestServerRequest::url_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("expected");

    const QString host = QStringLiteral("updates.orrinsby.example");
    QTest::newRow("update, no parameters of its own")
        << true << host << "update" << QVariantMap()
        << "https://updates.orrinsby.example/api/tarnwick/client/update?" + kNonceQuery + "&v=2.0.1";
    QTest::newRow("plain http when the secure connection is off")
        << false << host << "update" << QVariantMap()
        << "http://updates.orrinsby.example/api/tarnwick/client/update?" + kNonceQuery + "&v=2.0.1";
    QTest::newRow("names in ascending order around r and v")
        << true << host << "register"
        << QVariantMap{{"z", 1}, {"a", "x"}, {"s", true}, {"u", 2.5}}
        << "https://updates.orrinsby.example/api/tarnwick/client/register?a=x&" + kNonceQuery
               + "&s=true&u=2.5&v=2.0.1&z=1";
    QTest::newRow("upper-case names sort before lower-case ones")
        << true << host << "update" << QVariantMap{{"b", "1"}, {"B", "2"}, {"A", "3"}}
        << "https://updates.orrinsby.example/api/tarnwick/client/update?A=3&B=2&b=1&" + kNonceQuery
               + "&v=2.0.1";
    QTest::newRow("a caller's r and v are replaced")
        << true << host << "update" << QVariantMap{{"r", "mine"}, {"v", "9.9"}}
        << "https://updates.orrinsby.example/api/tarnwick/client/update?" + kNonceQuery + "&v=2.0.1";
    QTest::newRow("separators inside a value stay in the value")
        << true << host << "update" << QVariantMap{{"q", "a&b=c#d+e f"}}
        << "https://updates.orrinsby.example/api/tarnwick/client/update?q=a%26b%3Dc%23d%2Be%20f&" + kNonceQuery
               + "&v=2.0.1";
    QTest::newRow("non-ASCII values in UTF-8")
        << true << host << "update" << QVariantMap{{"n", QStringLiteral("caf\u00e9")}}
        << "https://updates.orrinsby.example/api/tarnwick/client/update?n=caf%C3%A9&" + kNonceQuery + "&v=2.0.1";
    QTest::newRow("a host with a port")
        << false << "127.0.0.1:8080" << "update" << QVariantMap()
        << "http://127.0.0.1:8080/api/tarnwick/client/update?" + kNonceQuery + "&v=2.0.1";
}

void TestServerRequest::url()
{
    QFETCH(bool, secure);
    QFETCH(QString, host);
    QFETCH(QString, action);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, expected);

    ServerRequest request;
    request.secure = secure;
    request.host = host;
    request.action = action;
    request.parameters = parameters;
    request.version = QStringLiteral("2.0.1");
    request.nonce = kNonce;
    const QUrl url = request.url();

    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    // The signed text carries the query as the service receives it.
    QCOMPARE("?" + url.query(QUrl::FullyEncoded), expected.mid(expected.indexOf('?')));
}

QTEST_APPLESS_MAIN(TestServerRequest)
#include "tst_serverrequest.moc"
