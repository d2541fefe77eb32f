// SPDX-License-Identifier: GPL-3.0-or-later
// The server client against a real HTTPS service that signs its answers, tinyproxy and
// microsocks, in lab hosts (see ServiceLab): signatures, nonce, time-out and proxies.
#include "tests/integration/server/servicelab.h"

#include <QRegularExpression>
#include <QtTest>
#include <memory>

using Settings = ServiceLab::Settings;
using Environment = ServiceLab::Environment;

namespace {

// The service's host name comes from the build (SERVICE_HOST). It is used both to build the lab
// and to check below that it carries no port.
const QString kServiceHost = QStringLiteral(SERVICE_HOST);
// Anchored at both ends, so any extra or reordered parameter fails. r must be a brace-wrapped
// lower-case UUID, with the braces percent-encoded as %7B and %7D, and v must be exactly 2.0.1,
// with the dot escaped. That v is the version the offers in the rows are set against.
const QRegularExpression kQueryPattern(
    QStringLiteral("^r=%7B[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}%7D&v=2\\.0\\.1$"));

} // namespace

// All test functions share one ServiceLab, started once in initTestCase. Each row sets the
// service's scenario, runs the probe's "access" command in "pc", and then checks both the probe's
// printed lines and the request log the service kept.
class TestServerAccessLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void signedAnswers_data();
    void signedAnswers();
    void freshNonceForEveryRequest();
    void timeOut_data();
    void timeOut();
    void proxies_data();
    void proxies();

private:
    // Stays null when initTestCase skips or fails. init then fails every test function instead of
    // dereferencing it.
    std::unique_ptr<ServiceLab> m_lab;
};

void TestServerAccessLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    // The "//" prefix makes QUrl read the name as an authority. So "name:8443" gives port 8443 and
    // a bare name gives -1. The lab only listens on 80 and 443, so a built-in port could never be
    // reached.
    if (QUrl("//" + kServiceHost).port() != -1)
        QSKIP("the lab serves the standard ports; the service's host is built with a port of its own");
    m_lab = std::make_unique<ServiceLab>(kServiceHost);
    QString why;
    // If start fails, initTestCase fails with the reason and no test function runs against a
    // half-built lab.
    QVERIFY2(m_lab->start(&why), qPrintable(why));
}

void TestServerAccessLab::init()
{
    QVERIFY(m_lab);
    // Clearing before every row means requests() sees only this row's traffic. The exact counts
    // checked later (one, two or none) depend on this.
    m_lab->clearRequests();
}

void TestServerAccessLab::cleanupTestCase()
{
    // Releases the lab when the test case ends, rather than when the test object is destroyed.
    m_lab.reset();
}

void TestServerAccessLab::signedAnswers_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QByteArray>("error");
    // Empty (the `none` rows) means the finished object is not compared at all.
    QTest::addColumn<QJsonObject>("object"); // what finished() carries, without any signature
    QTest::addColumn<bool>("signatureKept"); // ... which is still in it (a refusal)
    QTest::addColumn<QString>("scheme");

    // 2.0.2 is one step above the 2.0.1 sent in the query.
    const QJsonObject available = m_lab->offer("2.0.2");
    const QJsonObject none;
    // The certificate does not match the name, yet NoError is expected. The answer is accepted on
    // its signature, not on the TLS certificate.
    QTest::newRow("update available, self-signed certificate for another name")
        << ServiceLab::scenario(available) << Settings() << QByteArray("NoError") << available << false << "https";
    // Same and lower versions still give NoError with the offer passed on unchanged. The access
    // step does not compare versions.
    QTest::newRow("same version") << ServiceLab::scenario(m_lab->offer("2.0.1")) << Settings() << QByteArray("NoError")
                                  << m_lab->offer("2.0.1") << false << "https";
    QTest::newRow("lower version") << ServiceLab::scenario(m_lab->offer("1.9.0")) << Settings()
                                   << QByteArray("NoError") << m_lab->offer("1.9.0") << false << "https";
    // With the secure connection off, the request log must show scheme http instead of https.
    QTest::newRow("plain http when the secure connection is off")
        << ServiceLab::scenario(available) << Settings{{"secureConnectionEnabled", false}} << QByteArray("NoError")
        << available << false << "http";
    const QJsonObject refusal{{"code", 3}, {"message", "unknown client"}};
    // A refusal (code 3) keeps its signature member in the finished object. signatureKept is true
    // only for this row.
    QTest::newRow("code 3 passed on with its signature")
        << ServiceLab::scenario(refusal) << Settings() << QByteArray("NoError") << refusal << true << "https";
    // For each member, the service changes one character after signing. addRow puts the member's
    // name into the row's tag.
    for (const char *member : {"version", "url", "hash"})
        QTest::addRow("one character changed in %s", member)
            << ServiceLab::scenario(available, {{"tamper", QJsonObject{{"member", member}}}}) << Settings()
            << QByteArray("SignatureError") << none << false << "https";
    // The signature is valid but made over a different query. A SignatureError here shows that the
    // signature is checked against this request's query.
    QTest::newRow("signed for another query")
        << ServiceLab::scenario(available, {{"sign", "other-query"}}) << Settings() << QByteArray("SignatureError")
        << none << false << "https";
    // A missing or empty signature is InvalidResponseError, not SignatureError: there is nothing
    // to verify.
    QTest::newRow("missing signature") << ServiceLab::scenario(available, {{"sign", "none"}}) << Settings()
                                       << QByteArray("InvalidResponseError") << none << false << "https";
    QTest::newRow("empty signature") << ServiceLab::scenario(available, {{"sign", "empty"}}) << Settings()
                                     << QByteArray("InvalidResponseError") << none << false << "https";
    // Built without scenario(): the raw member makes the service send this HTML body instead of
    // JSON.
    QTest::newRow("not JSON") << QJsonObject{{"raw", "<html>maintenance</html>"}} << Settings()
                              << QByteArray("InvalidResponseError") << none << false << "https";
    QJsonObject padded = available;
    // The service pads the signed answer with a "padding" member of 900 × 1024 = 921600 'x'
    // characters. The expectation adds the same member so the two compare equal.
    padded.insert("padding", QString(900 * 1024, 'x'));
    QTest::newRow("a signed answer of 900 KiB") << ServiceLab::scenario(available, {{"pad", 900 * 1024}}) << Settings()
                                                << QByteArray("NoError") << padded << false << "https";
    // 2 MiB is past the 1 MiB the row's name sets as the cut-off, so the answer is refused as
    // invalid.
    QTest::newRow("a signed answer over 1 MiB is cut off")
        << ServiceLab::scenario(available, {{"pad", 2 * 1024 * 1024}}) << Settings()
        << QByteArray("InvalidResponseError") << none << false << "https";
}

void TestServerAccessLab::signedAnswers()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(Settings, settings);
    QFETCH(QByteArray, error);
    QFETCH(QJsonObject, object);
    QFETCH(bool, signatureKept);
    QFETCH(QString, scheme);
    QVERIFY(m_lab->setScenario(scenario));

    // Exit code 0 only means the probe itself ran to the end. The outcome of the request is in its
    // "finished" line.
    const ServiceLab::Run run = m_lab->probe({"access"}, settings);
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // Checked first, so a probe that printed no finished line fails with everything it printed
    // instead of with a bare mismatch.
    QVERIFY2(!run.value("finished").isNull(), qPrintable(run.describe()));
    QCOMPARE(run.finishedError(), error);
    if (!object.isEmpty()) {
        QJsonObject got = QJsonDocument::fromJson(run.finishedObject()).object();
        // take() both reads and removes the signature, so the comparison below sees the object
        // without it. For the refusal row, got holds code, message and signature: the signature is
        // non-empty, which matches true, and what is left equals refusal.
        QCOMPARE(!got.take("signature").toString().isEmpty(), signatureKept);
        QCOMPARE(got, object);
    }

    const QList<QJsonObject> requests = m_lab->requests();
    // Exactly one request per run, even in the rows that end in an error.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value("scheme").toString(), scheme);
    // The direct peer shows that no proxy was used for these rows.
    QCOMPARE(requests.first().value("peer").toString(), QString(ServiceLab::kDirectPeer));
    QCOMPARE(requests.first().value("path").toString(), QString("/api/tarnwick/client/update"));
    const QString query = requests.first().value("query").toString();
    // The failure message is the query itself, so a mismatch shows what was actually sent.
    QVERIFY2(kQueryPattern.match(query).hasMatch(), qPrintable(query));
}

// The nonce ties each answer to its request, so an answer cannot be replayed.
void TestServerAccessLab::freshNonceForEveryRequest()
{
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(m_lab->offer("2.0.2"))));
    // Same scenario twice; each run is its own probe process.
    QCOMPARE(m_lab->probe({"access"}).finishedError(), QByteArray("NoError"));
    QCOMPARE(m_lab->probe({"access"}).finishedError(), QByteArray("NoError"));
    const QList<QJsonObject> requests = m_lab->requests();
    QCOMPARE(requests.size(), 2);
    // v is fixed by the pattern, so the two queries can only differ in r, the per-request value.
    QVERIFY(requests.at(0).value("query") != requests.at(1).value("query"));
}

void TestServerAccessLab::timeOut_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QByteArray>("error");
    // 11 s is past the 10 s the client waits; 8 s is inside it.
    QTest::newRow("answer after 11 s: aborted at 10 s") << 11 << QByteArray("NetworkError");
    QTest::newRow("answer after 8 s: in time") << 8 << QByteArray("NoError");
}

void TestServerAccessLab::timeOut()
{
    QFETCH(int, delay);
    QFETCH(QByteArray, error);
    // The delay member makes the service hold its answer for that many seconds.
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(m_lab->offer("2.0.2"), {{"delay", delay}})));
    const ServiceLab::Run run = m_lab->probe({"access"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.finishedError(), error);
    // The elapsed line is in milliseconds. toInt gives 0 if the line is missing.
    const int elapsed = run.value("elapsed").toInt();
    if (error == "NetworkError") {
        // The abort must land between 9900 and 10899 ms. That allows 100 ms below the 10 s mark
        // and up to 900 ms above it.
        QVERIFY2(elapsed >= 9900 && elapsed < 10900, run.value("elapsed").constData());
        // On a time-out the finished line carries an empty object.
        QCOMPARE(run.finishedObject(), QByteArray("{}"));
    } else {
        // For 8 s this is at least 7900 ms, which shows the client really waited for the late
        // answer.
        QVERIFY2(elapsed >= delay * 1000 - 100, run.value("elapsed").constData());
    }
}

void TestServerAccessLab::proxies_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("prompt"); // probe options for the credentials prompt
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("peer"); // where the service saw the request come from; empty: never reached
    // How many times the probe was asked for credentials. 0 means never.
    QTest::addColumn<int>("prompts");
    // Lower bound on elapsed ms, for the prompt rows.
    QTest::addColumn<int>("minimumMs");

    const QString proxyHost = ServiceLab::kProxyAddress;
    const Settings http{{"proxyMode", "http"}, {"httpProxyHost", proxyHost}, {"httpProxyPort", ServiceLab::kHttpProxyPort}};
    // The base settings carry no credentials. Rows add them with `with`.
    const Settings socks{{"proxyMode", "socks5"}, {"socks5ProxyHost", proxyHost}, {"socks5ProxyPort", ServiceLab::kSocksPort}};
    // Copies the base and lets `more` override it key by key. For example, with(http,
    // {{"proxyMode", "disabled"}}) keeps the host and port but turns the mode off.
    const auto with = [](Settings base, const Settings &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    };
    const Settings credentials{{"proxyUsername", ServiceLab::kProxyUser}, {"proxyPassword", ServiceLab::kProxyPassword}};
    const QString direct = ServiceLab::kDirectPeer;
    const QString proxied = ServiceLab::kProxiedPeer;
    // The proxy URL without user information, for rows that take the credentials from the settings
    // or not at all.
    const QString proxyUrl = QString("http://%1:%2").arg(proxyHost).arg(ServiceLab::kHttpProxyPort);

    // Without credentials the proxy demands them, so the probe is prompted once. No prompt options
    // are given, so the prompt answers nothing and the service is never reached.
    QTest::newRow("http proxy, no credentials: refused")
        << http << Environment() << QStringList() << QByteArray("NetworkError") << "" << 1 << 0;
    // tinyproxy answers wrong credentials with 401, not 407, so nobody is asked again.
    QTest::newRow("http proxy, wrong password: refused")
        << with(http, {{"proxyUsername", ServiceLab::kProxyUser}, {"proxyPassword", "wrong"}}) << Environment()
        << QStringList() << QByteArray("NetworkError") << "" << 0 << 0;
    // Stored credentials are sent up front: no prompt, and the service sees the proxy's host as
    // the peer.
    QTest::newRow("http proxy, stored credentials: through")
        << with(http, credentials) << Environment() << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    // Plain http through the proxy still reaches the service from the proxied peer.
    QTest::newRow("http proxy, plain http to the service")
        << with(with(http, credentials), {{"secureConnectionEnabled", false}}) << Environment() << QStringList()
        << QByteArray("NoError") << proxied << 0 << 0;
    // SOCKS 5 behaves like the HTTP proxy: without credentials, one prompt and a refusal.
    QTest::newRow("socks5 proxy, no credentials: refused")
        << socks << Environment() << QStringList() << QByteArray("NetworkError") << "" << 1 << 0;
    QTest::newRow("socks5 proxy, stored credentials: through")
        << with(socks, credentials) << Environment() << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    // In auto mode with an empty environment there is no system proxy, so the request goes direct.
    QTest::newRow("auto, no system proxy: direct")
        << Settings{{"proxyMode", "auto"}} << Environment() << QStringList() << QByteArray("NoError") << direct << 0 << 0;
    QTest::newRow("auto, system proxy with its credentials")
        << Settings() << Environment{{"https_proxy", QString("http://%1:%2@%3:%4").arg(ServiceLab::kProxyUser,
                                                                                        ServiceLab::kProxyPassword, proxyHost)
                                                          .arg(ServiceLab::kHttpProxyPort)}}
        << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    // The proxy comes from the environment but the credentials come from the settings. The request
    // still gets through without a prompt.
    QTest::newRow("auto, system proxy and stored credentials")
        << credentials << Environment{{"https_proxy", proxyUrl}} << QStringList() << QByteArray("NoError") << proxied
        << 0 << 0;
    // Disabled wins over both the stored HTTP proxy and https_proxy: the service sees the direct
    // peer.
    QTest::newRow("disabled, with a proxy stored: direct")
        << with(with(http, credentials), {{"proxyMode", "disabled"}}) << Environment{{"https_proxy", proxyUrl}}
        << QStringList() << QByteArray("NoError") << direct << 0 << 0;
    // The prompt is held for 12 s, longer than the 10 s time-out. NoError then shows the time-out
    // does not run while the prompt is open. minimumMs holds the run to at least those 12 s.
    QTest::newRow("the prompt holds 12 s, then gives the credentials: no time-out meanwhile")
        << http << Environment()
        << QStringList{"--prompt-ms", "12000", "--prompt-user", ServiceLab::kProxyUser, "--prompt-password",
                       ServiceLab::kProxyPassword}
        << QByteArray("NoError") << proxied << 1 << 12000;
    // A prompt that ends after 500 ms without credentials gives a refusal and never reaches the
    // service.
    QTest::newRow("the prompt gives nothing: refused")
        << http << Environment() << QStringList{"--prompt-ms", "500"} << QByteArray("NetworkError") << "" << 1 << 500;
}

void TestServerAccessLab::proxies()
{
    QFETCH(Settings, settings);
    QFETCH(Environment, environment);
    QFETCH(QStringList, prompt);
    QFETCH(QByteArray, error);
    QFETCH(QString, peer);
    QFETCH(int, prompts);
    QFETCH(int, minimumMs);
    // Every row expects the same offer, so the success check below can compare against it.
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(m_lab->offer("2.0.2"))));

    const ServiceLab::Run run = m_lab->probe(QStringList{"access"} + prompt, settings, environment);

    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(!run.value("finished").isNull(), qPrintable(run.describe()));
    QCOMPARE(run.finishedError(), error);
    // Compared as bytes against the compact offer, so on success the finished object must carry no
    // signature member.
    if (error == "NoError")
        QCOMPARE(run.finishedObject(), ServerLab::compact(m_lab->offer("2.0.2")));
    // toInt on a missing line gives 0, so the rows expecting 0 also hold when the probe printed no
    // prompts line.
    QCOMPARE(run.value("prompts").toInt(), prompts);
    QVERIFY2(run.value("elapsed").toInt() >= minimumMs, run.value("elapsed").constData());

    const QList<QJsonObject> requests = m_lab->requests();
    // Refused rows have an empty peer and must leave no request at the service at all.
    QCOMPARE(requests.size(), peer.isEmpty() ? 0 : 1);
    if (!peer.isEmpty())
        QCOMPARE(requests.first().value("peer").toString(), peer);
}

// Runs the test object under a console application, with no GUI.
QTEST_GUILESS_MAIN(TestServerAccessLab)
#include "tst_serveraccesslab.moc"
