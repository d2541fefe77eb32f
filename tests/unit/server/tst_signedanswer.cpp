// SPDX-License-Identifier: GPL-3.0-or-later
// The signed text of an answer and the check of answer bodies, against signatures made by
// the openssl command with the development key's private half.
#include "server/serviceendpoint.h"
#include "server/signatureverifier.h"
#include "server/signedanswer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPrivateKey = QStringLiteral(TARNWICK_TEST_DATA "/server/development-private-key.pem");
const QString kQuery = QStringLiteral("r=%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D&v=2.0.1");

// RSA PKCS #1 v1.5 over MD5, as the service makes it.
QByteArray opensslSignature(const QString &keyFile, const QByteArray &text)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"dgst", "-md5", "-sign", keyFile});
    if (!openssl.waitForStarted())
        return QByteArray();
    openssl.write(text);
    openssl.closeWriteChannel();
    openssl.waitForFinished();
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

QJsonObject offer()
{
    return QJsonObject{{"code", 0},
                       {"version", "2.0.2"},
                       {"url", "https://downloads.orrinsby.example/tarnwick-2.0.2"},
                       {"hash", "0123456789abcdef0123456789abcdef"}};
}

QString changedCharacter(const QString &text)
{
    QString changed = text;
    changed[0] = changed.at(0) == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
    return changed;
}

} // namespace

class TestSignedAnswer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedText_data();
    void signedText();
    void check_data();
    void check();
    void builtInKeyIsTheDevelopmentKey();

private:
    QTemporaryDir m_dir;
    QString m_otherKey;
};

void TestSignedAnswer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_otherKey = m_dir.filePath("other.pem");
    QCOMPARE(QProcess::execute("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                           "-out", m_otherKey, "-quiet"}),
             0);
}

void TestSignedAnswer::signedText_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("members sorted, no blanks")
        << kQuery << QJsonObject{{"version", "2.0.2"}, {"code", 0}, {"url", "u"}, {"hash", "h"}}
        << QByteArray(R"({"request":"r=%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D&v=2.0.1",)"
                      R"("response":{"code":0,"hash":"h","url":"u","version":"2.0.2"}})");
    QTest::newRow("nested objects sorted too, arrays kept in order")
        << "v=1" << QJsonObject{{"b", QJsonObject{{"z", 1}, {"a", QJsonArray{true, QJsonValue()}}}}, {"a", "x"}}
        << QByteArray(R"({"request":"v=1","response":{"a":"x","b":{"a":[true,null],"z":1}}})");
    QTest::newRow("UTF-8 text, quotes and backslashes escaped, slashes not")
        << "v=1" << QJsonObject{{"t", QStringLiteral("caf\u00e9 \"a\\b\" http://x/y")}}
        << QByteArray("{\"request\":\"v=1\",\"response\":{\"t\":\"caf\xc3\xa9 \\\"a\\\\b\\\" http://x/y\"}}");
    QTest::newRow("empty response") << "" << QJsonObject() << QByteArray(R"({"request":"","response":{}})");
}

void TestSignedAnswer::signedText()
{
    QFETCH(QString, query);
    QFETCH(QJsonObject, response);
    QFETCH(QByteArray, expected);
    QCOMPARE(SignedAnswer::signedText(query, response), expected);
}

void TestSignedAnswer::check_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QJsonObject>("object");

    const auto signedBody = [](QJsonObject answer, const QString &key, const QString &query) {
        answer.insert("signature", QString::fromLatin1(
                                       opensslSignature(key, SignedAnswer::signedText(query, answer)).toBase64()));
        return answer;
    };
    const auto body = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    const QJsonObject valid = signedBody(offer(), kPrivateKey, kQuery);
    QVERIFY(!valid.value("signature").toString().isEmpty());

    QTest::newRow("valid: handed over without the signature")
        << body(valid) << int(MainServerAccess::NoError) << offer();
    // The service may write its members in any order and with blanks.
    const QByteArray reordered = "{ \"signature\": \"" + valid.value("signature").toString().toLatin1()
                                 + "\",\n \"version\": \"2.0.2\", \"hash\": \"0123456789abcdef0123456789abcdef\","
                                   " \"url\": \"https://downloads.orrinsby.example/tarnwick-2.0.2\", \"code\": 0 }";
    QTest::newRow("valid, members in another order, with blanks")
        << reordered << int(MainServerAccess::NoError) << offer();
    for (const char *member : {"version", "url", "hash"}) {
        QJsonObject tampered = valid;
        tampered.insert(member, changedCharacter(tampered.value(member).toString()));
        QJsonObject expected = tampered;
        expected.remove("signature");
        QTest::addRow("one character changed in %s", member)
            << body(tampered) << int(MainServerAccess::SignatureError) << expected;
    }
    QJsonObject added = valid;
    added.insert("notes", "extra");
    QJsonObject addedExpected = added;
    addedExpected.remove("signature");
    QTest::newRow("a member added") << body(added) << int(MainServerAccess::SignatureError) << addedExpected;
    QJsonObject otherNonce = signedBody(offer(), kPrivateKey, QString(kQuery).replace("0f8f", "0f8e"));
    QTest::newRow("signed for another query (nonce)")
        << body(otherNonce) << int(MainServerAccess::SignatureError) << offer();
    QTest::newRow("signed with another key")
        << body(signedBody(offer(), m_otherKey, kQuery)) << int(MainServerAccess::SignatureError) << offer();
    QJsonObject flipped = valid;
    QByteArray raw = QByteArray::fromBase64(valid.value("signature").toString().toLatin1());
    raw[10] = char(raw.at(10) ^ 0x01);
    flipped.insert("signature", QString::fromLatin1(raw.toBase64()));
    QTest::newRow("one bit of the signature changed")
        << body(flipped) << int(MainServerAccess::SignatureError) << offer();

    QJsonObject refused = signedBody(QJsonObject{{"code", 3}, {"message", "no"}}, kPrivateKey, kQuery);
    QTest::newRow("code 3: passed on, signature kept, not verified")
        << body(refused) << int(MainServerAccess::NoError) << refused;
    QJsonObject refusedTampered = refused;
    refusedTampered.insert("message", "changed");
    QTest::newRow("code 3 tampered: still passed on unverified")
        << body(refusedTampered) << int(MainServerAccess::NoError) << refusedTampered;
    QTest::newRow("code missing: refused by the service, not verified")
        << QByteArray(R"({"version":"2.0.2"})") << int(MainServerAccess::NoError) << QJsonObject{{"version", "2.0.2"}};

    QJsonObject unsigned_ = offer();
    QTest::newRow("no signature") << body(unsigned_) << int(MainServerAccess::InvalidResponseError) << offer();
    QJsonObject empty = offer();
    empty.insert("signature", "");
    QTest::newRow("empty signature") << body(empty) << int(MainServerAccess::InvalidResponseError) << empty;
    QJsonObject notText = offer();
    notText.insert("signature", 12);
    QTest::newRow("signature not a text") << body(notText) << int(MainServerAccess::InvalidResponseError) << notText;
    QTest::newRow("not JSON") << QByteArray("<html>gateway</html>") << int(MainServerAccess::InvalidResponseError)
                              << QJsonObject();
    QTest::newRow("an array") << QByteArray("[1,2]") << int(MainServerAccess::InvalidResponseError) << QJsonObject();
    QTest::newRow("an empty object") << QByteArray("{}") << int(MainServerAccess::InvalidResponseError)
                                     << QJsonObject();
    QTest::newRow("empty body") << QByteArray() << int(MainServerAccess::InvalidResponseError) << QJsonObject();
}

void TestSignedAnswer::check()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QJsonObject, object);

    const SignatureVerifier verifier(ServiceEndpoint::builtIn().publicKeyPem);
    QVERIFY(verifier.isValid());
    const SignedAnswer::Checked checked = SignedAnswer::check(body, kQuery, verifier);
    QCOMPARE(int(checked.error), error);
    QCOMPARE(checked.object, object);
}

// The resource holds the public half of tests/data/server's private key, and a key that
// cannot be read confirms nothing.
void TestSignedAnswer::builtInKeyIsTheDevelopmentKey()
{
    const QByteArray text = SignedAnswer::signedText(kQuery, offer());
    const QByteArray signature = opensslSignature(kPrivateKey, text);
    QVERIFY(!signature.isEmpty());
    QVERIFY(SignatureVerifier(ServiceEndpoint::builtIn().publicKeyPem).verify(text, signature));

    for (const QByteArray &pem : {QByteArray(), QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")}) {
        const SignatureVerifier broken(pem);
        QVERIFY(!broken.isValid());
        QVERIFY(!broken.verify(text, signature));
    }
    QJsonObject answer = offer();
    answer.insert("signature", QString::fromLatin1(signature.toBase64()));
    const SignatureVerifier broken{QByteArray()};
    QCOMPARE(SignedAnswer::check(QJsonDocument(answer).toJson(), kQuery, broken).error, MainServerAccess::SignatureError);
}

QTEST_GUILESS_MAIN(TestSignedAnswer)
#include "tst_signedanswer.moc"
