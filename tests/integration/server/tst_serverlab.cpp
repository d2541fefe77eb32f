// SPDX-License-Identifier: GPL-3.0-or-later
// The server client and the updater against a real HTTPS service that signs its answers,
// tinyproxy and microsocks, in lab hosts (see ServiceLab).
#include "tests/integration/server/servicelab.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using Settings = ServiceLab::Settings;
using Environment = ServiceLab::Environment;

namespace {

// The service's host name from the build. It serves both to build the lab and to check that
// neither the machine nor the URL carries anything unexpected.
const QString kServiceHost = QStringLiteral(SERVICE_HOST);
// Anchored at both ends. r is a brace-wrapped lower-case UUID with the braces percent-encoded, and
// v is exactly 2.0.1, with the dot escaped.
const QRegularExpression kQueryPattern(QStringLiteral("^r=%7B[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}%7D&v=2\\.0\\.1$"));
// 512 MiB = 536870912 bytes, the download limit named in the download rows. It is only used to
// bound the progress of the endless row.
constexpr qint64 kLimit = qint64(512) * 1024 * 1024;

QString md5(const QByteArray &data)
{
    // toHex gives lower-case hex, which is why the "MD5" row upper-cases it to get a value that
    // can never match.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QJsonObject offer(const QString &version)
{
    // The fixed hash is just 32 hex digits, not the MD5 of any download here. Rows that need a
    // match replace it.
    return QJsonObject{{"code", 0},
                       {"version", version},
                       {"url", "http://" + kServiceHost + "/files/setup"},
                       {"hash", "0123456789abcdef0123456789abcdef"}};
}

// Copies `more` and then sets answer. So an "answer" member in `more` is always replaced by
// `answer`.
QJsonObject answering(const QJsonObject &answer, const QJsonObject &more = QJsonObject())
{
    QJsonObject scenario = more;
    scenario.insert("answer", answer);
    return scenario;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file is missing. Comparisons against a record the installer
    // never wrote therefore see empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "finished <error> <json>" split in two.
QByteArray finishedError(const ServiceLab::Run &run)
{
    // The first word of the finished line. It is empty when no finished line was printed.
    return run.value("finished").split(' ').value(0);
}

QByteArray finishedObject(const ServiceLab::Run &run)
{
    const QByteArray rest = run.value("finished");
    // Takes everything after the first blank; indexOf gives -1 when there is none, so the whole
    // text is returned. For example, NoError followed by a blank and {"code":0,...} gives
    // {"code":0,...}.
    return rest.mid(rest.indexOf(' ') + 1);
}

QString describe(const ServiceLab::Run &run)
{
    // All printed lines plus only the last 600 bytes of stderr, which keeps failure messages
    // short.
    return QString::fromUtf8(run.lines.join('\n') + "\n[stderr] " + run.err.right(600));
}

} // namespace

// One ServiceLab serves two groups of tests. The server-client functions run the probe's "access"
// command. The updater functions run "update" with steps such as check, download and install in
// their own cache folder, then look at the printed statuses, the installer folder and the record
// file the installer writes.
class TestServerLab : public QObject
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

    void updateCheck_data();
    void updateCheck();
    void download_data();
    void download();
    void validInstallerNotFetchedAgain();
    void abortGivesDownloadError();
    void installStartsTheInstaller();
    void plantedLinksNeverFollowed();
    void linkedFolderRefused();

private:
    // Runs "update" followed by the steps, in cache folder `cache`, with an empty environment.
    ServiceLab::Run updateRun(const QStringList &steps, const QString &cache, const Settings &settings = Settings());
    // A shell script used as the installer. Running it leaves a record of its arguments.
    QByteArray installer() const;
    // The file the installer script writes its arguments into. init removes it before every row.
    QString record() const { return m_lab->dir().path("record"); }

    std::unique_ptr<ServiceLab> m_lab;
    // Bumped in init, so "cache1", "cache2" and so on keep one row's installer from counting as
    // already downloaded in the next row.
    int m_case = 0; // a fresh cache folder per test function row
};

void TestServerLab::initTestCase()
{
    // Skips the whole test case unless the lab can run here.
    LAB_SKIP_UNLESS_AVAILABLE();
    if (QUrl("//" + kServiceHost).port() != -1)
        QSKIP("the lab serves the standard ports; the service's host is built with a port of its own");
    // The name is the lab's own: the machine itself does not know it.
    QVERIFY(!readFile("/etc/hosts").contains(kServiceHost.toUtf8()));
    m_lab = std::make_unique<ServiceLab>(kServiceHost);
    QString why;
    QVERIFY2(m_lab->start(&why), qPrintable(why));
    // getent resolves the name in "pc" through that host's /etc/hosts.
    const Lab::Result resolved = m_lab->lab().run(m_lab->pc(), {"getent", "hosts", kServiceHost});
    // The first field of getent's output is the address, which must be the service's eth0 address.
    QCOMPARE(resolved.out.split(' ').value(0), QByteArray("198.51.100.1"));
}

void TestServerLab::init()
{
    QVERIFY(m_lab);
    m_lab->clearRequests();
    // Removing the record stops a previous row's installer run from satisfying this row's checks
    // on record().
    QFile::remove(record());
    ++m_case;
}

void TestServerLab::cleanupTestCase()
{
    m_lab.reset();
}

// A shell script that writes its arguments to the test's record file.
QByteArray TestServerLab::installer() const
{
    // printf prints each argument on its own line into the single-quoted record path. An install
    // run that passes /UPDATE leaves exactly "/UPDATE\n".
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record().toUtf8() + "'\n";
}

ServiceLab::Run TestServerLab::updateRun(const QStringList &steps, const QString &cache, const Settings &settings)
{
    // The installer folder lives under `cache`. Callers that pass the same cache within one test
    // function share it.
    return m_lab->probe(QStringList{"update"} + steps, settings, Environment(), cache);
}

// ---- The server client ---------------------------------------------------------------

void TestServerLab::signedAnswers_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QJsonObject>("object"); // what finished() carries, for NoError
    QTest::addColumn<QString>("scheme");

    // 2.0.2 is one step above the 2.0.1 the query carries.
    const QJsonObject available = offer("2.0.2");
    // The certificate is for another name, yet NoError is expected: the answer is trusted through
    // its signature.
    QTest::newRow("update available, self-signed certificate for another name")
        << answering(available) << Settings() << QByteArray("NoError") << available << "https";
    // Same and lower versions pass through unchanged. The access step leaves the version
    // comparison to the updater.
    QTest::newRow("same version") << answering(offer("2.0.1")) << Settings() << QByteArray("NoError") << offer("2.0.1")
                                  << "https";
    QTest::newRow("lower version") << answering(offer("1.9.0")) << Settings() << QByteArray("NoError")
                                   << offer("1.9.0") << "https";
    QTest::newRow("plain http when the secure connection is off")
        << answering(available) << Settings{{"secureConnectionEnabled", false}} << QByteArray("NoError") << available
        << "http";
    // The object is left empty so the generic byte comparison is skipped. This row is checked by
    // its tag further down, because the signature stays in it.
    QTest::newRow("code 3 passed on with its signature")
        << answering(QJsonObject{{"code", 3}, {"message", "unknown client"}}) << Settings() << QByteArray("NoError")
        << QJsonObject() << "https";
    for (const char *member : {"version", "url", "hash", "code"}) {
        // The loop names "code" but skips it, so only three tamper rows are added.
        if (QByteArray(member) == "code")
            continue; // a changed code is a refusal, which is not verified
        QTest::addRow("one character changed in %s", member)
            << answering(available, {{"tamper", QJsonObject{{"member", member}}}}) << Settings()
            << QByteArray("SignatureError") << QJsonObject() << "https";
    }
    // A valid signature over a different query is refused, so an answer cannot be reused for
    // another request.
    QTest::newRow("signed for another query")
        << answering(available, {{"sign", "other-query"}}) << Settings() << QByteArray("SignatureError")
        << QJsonObject() << "https";
    // A missing or empty signature is an invalid response, not a signature error.
    QTest::newRow("missing signature") << answering(available, {{"sign", "none"}}) << Settings()
                                       << QByteArray("InvalidResponseError") << QJsonObject() << "https";
    QTest::newRow("empty signature") << answering(available, {{"sign", "empty"}}) << Settings()
                                     << QByteArray("InvalidResponseError") << QJsonObject() << "https";
    // The raw member makes the service send this body as it is, without a JSON answer.
    QTest::newRow("not JSON") << QJsonObject{{"raw", "<html>maintenance</html>"}} << Settings()
                              << QByteArray("InvalidResponseError") << QJsonObject() << "https";
}

void TestServerLab::signedAnswers()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(Settings, settings);
    QFETCH(QByteArray, error);
    QFETCH(QJsonObject, object);
    QFETCH(QString, scheme);
    QVERIFY(m_lab->setScenario(scenario));

    const ServiceLab::Run run = m_lab->probe({"access"}, settings);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(!run.value("finished").isNull(), qPrintable(describe(run)));
    QCOMPARE(finishedError(run), error);
    // Compared as compact bytes, so member order and the absence of a signature both count.
    if (!object.isEmpty())
        QCOMPARE(finishedObject(run), compact(object));
    // Only the code 3 row is checked here. Its finished object must keep code 3 and a non-empty
    // signature.
    if (QTest::currentDataTag() == QByteArray("code 3 passed on with its signature")) {
        const QJsonObject got = QJsonDocument::fromJson(finishedObject(run)).object();
        QCOMPARE(got.value("code").toInt(), 3);
        QVERIFY(!got.value("signature").toString().isEmpty());
    }

    const QList<QJsonObject> requests = m_lab->requests();
    // One request per run, whatever the outcome.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value("scheme").toString(), scheme);
    // The direct peer shows that no proxy stood between the probe and the service.
    QCOMPARE(requests.first().value("peer").toString(), QString(ServiceLab::kDirectPeer));
    QCOMPARE(requests.first().value("path").toString(), QString("/api/tarnwick/client/update"));
    const QString query = requests.first().value("query").toString();
    // The query is the failure message, so a mismatch shows what was sent.
    QVERIFY2(kQueryPattern.match(query).hasMatch(), qPrintable(query));
}

// The nonce ties each answer to its request, so an answer cannot be replayed.
void TestServerLab::freshNonceForEveryRequest()
{
    QVERIFY(m_lab->setScenario(answering(offer("2.0.2"))));
    QCOMPARE(finishedError(m_lab->probe({"access"})), QByteArray("NoError"));
    QCOMPARE(finishedError(m_lab->probe({"access"})), QByteArray("NoError"));
    const QList<QJsonObject> requests = m_lab->requests();
    QCOMPARE(requests.size(), 2);
    // v is the same in both queries, so they can only differ through r.
    QVERIFY(requests.at(0).value("query") != requests.at(1).value("query"));
}

void TestServerLab::timeOut_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QByteArray>("error");
    // 11 s is past the 10 s wait, 8 s is inside it.
    QTest::newRow("answer after 11 s: aborted at 10 s") << 11 << QByteArray("NetworkError");
    QTest::newRow("answer after 8 s: in time") << 8 << QByteArray("NoError");
}

void TestServerLab::timeOut()
{
    QFETCH(int, delay);
    QFETCH(QByteArray, error);
    // The delay member holds the service's answer for that many seconds.
    QVERIFY(m_lab->setScenario(answering(offer("2.0.2"), {{"delay", delay}})));
    const ServiceLab::Run run = m_lab->probe({"access"});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(finishedError(run), error);
    const int elapsed = run.value("elapsed").toInt();
    if (error == "NetworkError") {
        // The abort must land in 9900..10899 ms around the 10 s mark.
        QVERIFY2(elapsed >= 9900 && elapsed < 10900, run.value("elapsed").constData());
        // A time-out carries an empty object.
        QCOMPARE(finishedObject(run), QByteArray("{}"));
    } else {
        // For 8 s at least 7900 ms, which shows the late answer was waited for.
        QVERIFY2(elapsed >= delay * 1000 - 100, run.value("elapsed").constData());
    }
}

void TestServerLab::proxies_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("prompt"); // probe options for the credentials prompt
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("peer"); // where the service saw the request come from; empty: never reached
    // How often the probe was asked for credentials. toInt makes a missing line count as 0.
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("minimumMs");

    const QString proxyHost = ServiceLab::kProxyAddress;
    const Settings http{{"proxyMode", "http"}, {"httpProxyHost", proxyHost}, {"httpProxyPort", ServiceLab::kHttpProxyPort}};
    const Settings socks{{"proxyMode", "socks5"}, {"socks5ProxyHost", proxyHost}, {"socks5ProxyPort", ServiceLab::kSocksPort}};
    // Merges `more` over a copy of `base`. For example, adding {"proxyMode", "disabled"} keeps the
    // host and port but switches the proxy off.
    const auto with = [](Settings base, const Settings &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    };
    const Settings credentials{{"proxyUsername", ServiceLab::kProxyUser}, {"proxyPassword", ServiceLab::kProxyPassword}};
    const QString direct = ServiceLab::kDirectPeer;
    const QString proxied = ServiceLab::kProxiedPeer;
    // A proxy URL without credentials, for the environment rows that rely on stored ones or on
    // none.
    const QString proxyUrl = QString("http://%1:%2").arg(proxyHost).arg(ServiceLab::kHttpProxyPort);

    // The proxy asks for credentials, the probe is prompted once, and with no prompt options
    // nothing is given, so the request is refused.
    QTest::newRow("http proxy, no credentials: refused")
        << http << Environment() << QStringList() << QByteArray("NetworkError") << "" << 1 << 0;
    // tinyproxy answers wrong credentials with 401, not 407, so nobody is asked again.
    QTest::newRow("http proxy, wrong password: refused")
        << with(http, {{"proxyUsername", ServiceLab::kProxyUser}, {"proxyPassword", "wrong"}}) << Environment()
        << QStringList() << QByteArray("NetworkError") << "" << 0 << 0;
    // With stored credentials there is no prompt, and the service sees the proxy's host as the
    // peer.
    QTest::newRow("http proxy, stored credentials: through")
        << with(http, credentials) << Environment() << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    QTest::newRow("http proxy, plain http to the service")
        << with(with(http, credentials), {{"secureConnectionEnabled", false}}) << Environment() << QStringList()
        << QByteArray("NoError") << proxied << 0 << 0;
    QTest::newRow("socks5 proxy, no credentials: refused")
        << socks << Environment() << QStringList() << QByteArray("NetworkError") << "" << 1 << 0;
    QTest::newRow("socks5 proxy, stored credentials: through")
        << with(socks, credentials) << Environment() << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    // Auto mode with an empty environment finds no system proxy and goes direct.
    QTest::newRow("auto, no system proxy: direct")
        << Settings{{"proxyMode", "auto"}} << Environment() << QStringList() << QByteArray("NoError") << direct << 0 << 0;
    QTest::newRow("auto, system proxy with its credentials")
        << Settings() << Environment{{"https_proxy", QString("http://%1:%2@%3:%4").arg(ServiceLab::kProxyUser,
                                                                                        ServiceLab::kProxyPassword, proxyHost)
                                                          .arg(ServiceLab::kHttpProxyPort)}}
        << QStringList() << QByteArray("NoError") << proxied << 0 << 0;
    QTest::newRow("auto, system proxy and stored credentials")
        << credentials << Environment{{"https_proxy", proxyUrl}} << QStringList() << QByteArray("NoError") << proxied
        << 0 << 0;
    // Disabled overrides both the stored proxy and https_proxy.
    QTest::newRow("disabled, with a proxy stored: direct")
        << with(with(http, credentials), {{"proxyMode", "disabled"}}) << Environment{{"https_proxy", proxyUrl}}
        << QStringList() << QByteArray("NoError") << direct << 0 << 0;
    // A 12 s prompt outlasts the 10 s time-out. NoError shows the time-out waits for the prompt,
    // and minimumMs holds elapsed to at least 12000.
    QTest::newRow("the prompt holds 12 s, then gives the credentials: no time-out meanwhile")
        << http << Environment()
        << QStringList{"--prompt-ms", "12000", "--prompt-user", ServiceLab::kProxyUser, "--prompt-password",
                       ServiceLab::kProxyPassword}
        << QByteArray("NoError") << proxied << 1 << 12000;
    // A prompt that ends after 500 ms with nothing refuses the request, and the service is never
    // reached.
    QTest::newRow("the prompt gives nothing: refused")
        << http << Environment() << QStringList{"--prompt-ms", "500"} << QByteArray("NetworkError") << "" << 1 << 500;
}

void TestServerLab::proxies()
{
    QFETCH(Settings, settings);
    QFETCH(Environment, environment);
    QFETCH(QStringList, prompt);
    QFETCH(QByteArray, error);
    QFETCH(QString, peer);
    QFETCH(int, prompts);
    QFETCH(int, minimumMs);
    QVERIFY(m_lab->setScenario(answering(offer("2.0.2"))));

    const ServiceLab::Run run = m_lab->probe(QStringList{"access"} + prompt, settings, environment);

    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(!run.value("finished").isNull(), qPrintable(describe(run)));
    QCOMPARE(finishedError(run), error);
    if (error == "NoError")
        QCOMPARE(finishedObject(run), compact(offer("2.0.2")));
    QCOMPARE(run.value("prompts").toInt(), prompts);
    QVERIFY2(run.value("elapsed").toInt() >= minimumMs, run.value("elapsed").constData());

    const QList<QJsonObject> requests = m_lab->requests();
    // Refused rows have an empty peer and must leave no request behind.
    QCOMPARE(requests.size(), peer.isEmpty() ? 0 : 1);
    if (!peer.isEmpty())
        QCOMPARE(requests.first().value("peer").toString(), peer);
}

// ---- The updater -----------------------------------------------------------------------

void TestServerLab::updateCheck_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    // What the updater printed for its server check, taken from its "check" line.
    QTest::addColumn<QByteArray>("check");      // what the server access reported
    // Every status the updater printed, in order. Empty means it stayed where it was.
    QTest::addColumn<QByteArrayList>("statuses");
    QTest::addColumn<QByteArray>("version");

    QTest::newRow("update available") << answering(offer("2.0.2")) << QByteArray("NoError")
                                      << QByteArrayList{"UpdateAvailable"} << QByteArray("2.0.2");
    QTest::newRow("same version: stays up to date")
        << answering(offer("2.0.1")) << QByteArray("NoError") << QByteArrayList{} << QByteArray("2.0.1");
    // A lower version still counts as an update: the rows show any version other than 2.0.1 gives
    // UpdateAvailable.
    QTest::newRow("lower version offered") << answering(offer("1.9.0")) << QByteArray("NoError")
                                           << QByteArrayList{"UpdateAvailable"} << QByteArray("1.9.0");
    // Code 3 carries a version, but the updater reports nothing and prints no version.
    QTest::newRow("code 3: nothing") << answering(QJsonObject{{"code", 3}, {"version", "2.0.2"}})
                                     << QByteArray("NoError") << QByteArrayList{} << QByteArray();
    // The check reports the verification error, and the updater then offers nothing.
    QTest::newRow("tampered answer: nothing")
        << answering(offer("2.0.2"), {{"tamper", QJsonObject{{"member", "url"}}}}) << QByteArray("SignatureError")
        << QByteArrayList{} << QByteArray();
    QTest::newRow("unsigned answer: nothing") << answering(offer("2.0.2"), {{"sign", "none"}})
                                              << QByteArray("InvalidResponseError") << QByteArrayList{} << QByteArray();
}

void TestServerLab::updateCheck()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QByteArray, check);
    QFETCH(QByteArrayList, statuses);
    QFETCH(QByteArray, version);
    QVERIFY(m_lab->setScenario(scenario));
    // Only the check step runs, so the updater never goes on to download.
    const ServiceLab::Run run = updateRun({"check"}, QString("cache%1").arg(m_case));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.value("check"), check);
    QCOMPARE(run.values("status"), statuses);
    // A null expected version also matches a run with no version line, because value() returns
    // null then.
    QCOMPARE(run.value("version"), version);
    // Exactly one request: the check, with no download after it.
    QCOMPARE(m_lab->requests().size(), 1);
}

void TestServerLab::download_data()
{
    QTest::addColumn<QString>("url");
    // "md5" is replaced by the content's lower-case MD5 and "MD5" by its upper-case form. Anything
    // else is used as it is.
    QTest::addColumn<QString>("hash"); // "md5", "MD5" (upper case) or literal
    QTest::addColumn<bool>("install");
    QTest::addColumn<QByteArrayList>("statuses");
    // -1 means the folder must hold no file at all.
    QTest::addColumn<qint64>("kept"); // size of the installer left in the folder; -1: none

    // download() pads every installer to exactly this size, 300000 bytes.
    const qint64 size = 300000;
    const QByteArrayList ready{"UpdateAvailable", "Downloading", "ReadyToInstall"};
    const QByteArrayList failed{"UpdateAvailable", "Downloading", "DownloadError"};
    // ReadyToInstall is reached before the hash is checked. The mismatch only shows at install, as
    // FileError.
    const QByteArrayList refused{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing", "FileError"};
    const QString host = kServiceHost;
    QTest::newRow("slowly, with progress") << "http://" + host + "/slow/setup" << "md5" << false << ready << size;
    QTest::newRow("two redirects") << "http://" + host + "/redirect/setup" << "md5" << false << ready << size;
    // install is true only in rows that are refused at install, so the installer never runs in
    // this test.
    QTest::newRow("wrong MD5: ready, then refused at install")
        << "http://" + host + "/files/setup" << "0123456789abcdef0123456789abcdef" << true << refused << size;
    // The hash comparison is case-sensitive: the upper-case form of the correct MD5 is refused.
    QTest::newRow("upper-case MD5 never matches") << "http://" + host + "/files/setup" << "MD5" << true << refused << size;
    // A transfer cut short ends in DownloadError and leaves no file behind.
    QTest::newRow("cut short") << "http://" + host + "/short/setup" << "md5" << false << failed << qint64(-1);
    // Only 150000 bytes (size / 2) are kept, the announced length. A file of that size cannot
    // match the MD5 of the full content.
    QTest::newRow("more sent than announced: only the announced bytes are kept, and refused")
        << "http://" + host + "/liar/setup" << "md5" << true << refused << size / 2;
    // The announced size alone is enough to give up; the check below expects less than 8 MiB to
    // have arrived.
    QTest::newRow("announced larger than 512 MiB") << "http://" + host + "/announce-huge" << "md5" << false << failed
                                                   << qint64(-1);
    // Without an announced size the download runs until the limit. The check below expects more
    // than 448 MiB to have arrived.
    QTest::newRow("no size announced, more than 512 MiB sent") << "http://" + host + "/endless" << "md5" << false
                                                               << failed << qint64(-1);
    QTest::newRow("not found") << "http://" + host + "/files/missing" << "md5" << false << failed << qint64(-1);
    // Unlike the API, a download over https with a certificate for another name fails.
    QTest::newRow("https with a certificate for another name")
        << "https://" + host + "/files/setup" << "md5" << false << failed << qint64(-1);
}

void TestServerLab::download()
{
    QFETCH(QString, url);
    QFETCH(QString, hash);
    QFETCH(bool, install);
    QFETCH(QByteArrayList, statuses);
    QFETCH(qint64, kept);

    QByteArray content = installer();
    // The padding follows the script's last newline, so the '#' bytes form a shell comment line
    // and the file stays a working script of exactly 300000 bytes.
    content.append(QByteArray(300000 - content.size(), '#'));
    QVERIFY(m_lab->addDownload("setup", content));
    // For "md5" this is the lower-case hex of the padded content. For "MD5" it is the same digits
    // upper-cased. Otherwise the column's own text is used.
    const QString expectedHash = hash == "md5" ? md5(content) : hash == "MD5" ? md5(content).toUpper() : hash;
    QJsonObject answer = offer("2.0.2");
    answer.insert("url", url);
    answer.insert("hash", expectedHash);
    QVERIFY(m_lab->setScenario(answering(answer)));

    const QString cache = QString("cache%1").arg(m_case);
    QStringList steps{"check", "download"};
    // install is only added for rows expected to be refused at that step.
    if (install)
        steps << "install";
    const ServiceLab::Run run = updateRun(steps, cache);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.values("status"), statuses);
    QCOMPARE(run.value("check"), QByteArray("NoError"));
    // No row may ever run the installer, including the rows refused at install.
    QVERIFY(!QFile::exists(record()));
    // The probe ends every run with this line once all steps are done.
    QCOMPARE(run.lines.last(), QByteArray("steps done"));

    const QString folder = m_lab->installerFolder(cache);
    // The installer folder must have no group or other permission bits at all.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                                 | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    // Hidden and System also list dot files and, on Unix, broken links, so no leftover of any kind
    // can hide. A kept installer must be the only entry.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             kept < 0 ? QStringList() : QStringList{"tarnwick-setup"});
    if (kept >= 0)
        QCOMPARE(QFileInfo(folder + "/tarnwick-setup").size(), kept);
    // When the whole file was kept, it must also be byte-identical.
    if (kept == content.size())
        QCOMPARE(readFile(folder + "/tarnwick-setup"), content);

    // Progress: from the first report to the end, never beyond the limit.
    const QByteArrayList progress = run.values("progress");
    QVERIFY(!progress.isEmpty());
    qint64 previous = -1;
    for (const QByteArray &line : progress) {
        // Each progress line starts with the received byte count. The loop requires it never to go
        // down.
        const qint64 received = line.split(' ').value(0).toLongLong();
        QVERIFY2(received >= previous, line.constData());
        previous = received;
    }
    if (QTest::currentDataTag() == QByteArray("slowly, with progress")) {
        QVERIFY2(progress.size() >= 3, progress.join(", ").constData());
        // The slow download must report at least three times and end at 300000 of 300000.
        QCOMPARE(progress.last(), QByteArray("300000 300000"));
    }
    if (url.endsWith("/endless"))
        QVERIFY2(previous > kLimit - 64 * 1024 * 1024, progress.last().constData());
    if (url.endsWith("/announce-huge"))
        QVERIFY2(previous < 8 * 1024 * 1024, progress.last().constData());
}

void TestServerLab::validInstallerNotFetchedAgain()
{
    // The unpadded script with its correct MD5, so the first run ends ReadyToInstall.
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = offer("2.0.2");
    answer.insert("hash", md5(content));
    QVERIFY(m_lab->setScenario(answering(answer)));
    const QString cache = QString("cache%1").arg(m_case);
    QCOMPARE(updateRun({"check", "download"}, cache).values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall"}));
    // Cleared so the second run's requests can be counted alone.
    m_lab->clearRequests();

    // Same cache folder, so the installer kept by the first run is found again.
    const ServiceLab::Run again = updateRun({"check", "download"}, cache);

    QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
    // Downloading is skipped: the kept installer still matches the offered hash.
    QCOMPARE(again.values("status"), (QByteArrayList{"UpdateAvailable", "ReadyToInstall"}));
    const QList<QJsonObject> requests = m_lab->requests();
    QCOMPARE(requests.size(), 1); // the check only
    QCOMPARE(requests.first().value("path").toString(), QString("/api/tarnwick/client/update"));
}

void TestServerLab::abortGivesDownloadError()
{
    // 2 MiB through the slow path leaves enough time to abort partway.
    QByteArray content(2 * 1024 * 1024, 'x');
    QVERIFY(m_lab->addDownload("big", content));
    QJsonObject answer = offer("2.0.2");
    answer.insert("url", m_lab->downloadUrl("slow", "big"));
    answer.insert("hash", md5(content));
    QVERIFY(m_lab->setScenario(answering(answer)));
    const QString cache = QString("cache%1").arg(m_case);
    // abort-at:100000 is given instead of download. The run must still end with DownloadError.
    const ServiceLab::Run run = updateRun({"check", "abort-at:100000"}, cache);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.values("status"), (QByteArrayList{"UpdateAvailable", "Downloading", "DownloadError"}));
    QVERIFY(run.lines.contains("aborting"));
    // The last reported count stays below the 2097152 bytes of the full content.
    QVERIFY(run.values("progress").last().split(' ').value(0).toLongLong() < content.size());
    // The partial download is not left in the folder.
    QCOMPARE(QDir(m_lab->installerFolder(cache)).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestServerLab::installStartsTheInstaller()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = offer("2.0.2");
    answer.insert("hash", md5(content));
    QVERIFY(m_lab->setScenario(answering(answer)));
    const ServiceLab::Run run = updateRun({"check", "download", "install"}, QString("cache%1").arg(m_case));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing"}));
    // The last line shows that install() ended the probe's event loop.
    QCOMPARE(run.lines.last(), QByteArray("quit")); // install() ended the event loop
    // QTRY_COMPARE retries because the installer may still be writing the record after the probe
    // has ended. The record must hold exactly the one /UPDATE argument.
    QTRY_COMPARE(readFile(record()), QByteArray("/UPDATE\n"));
}

// A link planted at the old fixed path in the shared temporary folder, at the installer's
// name and at the download's name in the installer folder: none is followed, not even the
// one that points at a valid installer.
void TestServerLab::plantedLinksNeverFollowed()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = offer("2.0.2");
    answer.insert("hash", md5(content));
    QVERIFY(m_lab->setScenario(answering(answer)));

    const QString cache = QString("cache%1").arg(m_case);
    const QString folder = m_lab->installerFolder(cache);
    const ScratchDir &dir = m_lab->dir();
    const QByteArray victim = "a file the program must never write\n";
    QVERIFY(dir.write("victims/old", victim) && dir.write("victims/part", victim));
    // The third argument is passed as given.
    QVERIFY(dir.write("victims/valid", content, true)); // would pass the MD5 check if followed
    // The folder must exist before the links can be placed in it.
    QVERIFY(QDir().mkpath(folder));
    // This link sits in the shared temporary folder under the installer's old name.
    QVERIFY(QFile::link(dir.path("victims/old"), m_lab->tempFolder() + "/Tarnwick Setup.exe"));
    QVERIFY(QFile::link(dir.path("victims/valid"), folder + "/tarnwick-setup"));
    QVERIFY(QFile::link(dir.path("victims/part"), folder + "/tarnwick-setup.part"));

    const ServiceLab::Run run = updateRun({"check", "download", "install"}, cache);

    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing"}));
    QCOMPARE(run.lines.last(), QByteArray("quit"));
    QTRY_COMPARE(readFile(record()), QByteArray("/UPDATE\n"));

    // Every target keeps its content, so nothing was written through any of the links.
    QCOMPARE(readFile(dir.path("victims/old")), victim);
    QCOMPARE(readFile(dir.path("victims/part")), victim);
    QCOMPARE(readFile(dir.path("victims/valid")), content);
    // The link in the temporary folder is left exactly as it was.
    QCOMPARE(QFileInfo(m_lab->tempFolder() + "/Tarnwick Setup.exe").symLinkTarget(), dir.path("victims/old"));
    // The planted installer link is replaced by a regular file.
    QVERIFY(!QFileInfo(folder + "/tarnwick-setup").isSymLink());
    // No .part entry is left over, link or file.
    QVERIFY(!QFileInfo::exists(folder + "/tarnwick-setup.part"));
    // Two requests: the check and the download. The valid installer behind the link did not count
    // as downloaded.
    QCOMPARE(m_lab->requests().size(), 2); // the check and the download: the link did not count as downloaded
}

// The installer folder itself replaced by a link: nothing is written through it.
void TestServerLab::linkedFolderRefused()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = offer("2.0.2");
    answer.insert("hash", md5(content));
    QVERIFY(m_lab->setScenario(answering(answer)));

    const QString cache = QString("cache%1").arg(m_case);
    const QString folder = m_lab->installerFolder(cache);
    const QString elsewhere = m_lab->dir().path("elsewhere");
    // Only the folder's parent is created, so the folder's own name can be taken by the link.
    QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(QFileInfo(folder).path()));
    // The installer folder is now a link to another directory.
    QVERIFY(QFile::link(elsewhere, folder));

    const ServiceLab::Run run = updateRun({"check", "download", "install"}, cache);

    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // The download ends in FileError instead of ReadyToInstall, and the install step that follows
    // fails the same way.
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "FileError", "Installing", "FileError"}));
    // Nothing was written into the linked directory.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The installer never ran.
    QVERIFY(!QFile::exists(record()));
}

// Runs the test object under a console application, with no GUI.
QTEST_GUILESS_MAIN(TestServerLab)
#include "tst_serverlab.moc"
