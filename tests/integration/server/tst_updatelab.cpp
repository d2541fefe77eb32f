// SPDX-License-Identifier: GPL-3.0-or-later
// The updater against a real HTTPS service that signs its answers, in lab hosts (see
// ServiceLab): the check, downloads and their limits, installation, and planted links.
#include "tests/integration/server/servicelab.h"

#include <QtTest>
#include <memory>

using Settings = ServiceLab::Settings;
using Environment = ServiceLab::Environment;

namespace {

// The host comes from the build macro SERVICE_HOST; download_data builds every URL from it with no
// port, so each scheme's default port is used, which is why initTestCase skips when the host
// carries a port of its own.
const QString kServiceHost = QStringLiteral(SERVICE_HOST);
// The download limit in bytes: 512 × 1024 × 1024 = 536,870,912. download() expects an endless
// stream's last progress report above this minus 64 MiB, that is above 469,762,048 bytes.
constexpr qint64 kLimit = qint64(512) * 1024 * 1024;

} // namespace

// QtTest runs the private slots in declaration order and calls init() before each test function
// and each data row. One lab serves the whole suite; cache() and record() keep the tests apart.
class TestUpdateLab : public QObject
{
    Q_OBJECT

private slots:
    // Creates and starts the one lab used by every test; if start() fails, its reason is printed
    // and no test runs.
    void initTestCase();
    // Resets per-test state: recorded requests, the installer's record file and the cache number.
    void init();
    // Destroys the lab when the last test has run.
    void cleanupTestCase();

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
    // Runs the updater with the test's own cache folder.
    ServiceLab::Run updateRun(const QStringList &steps);
    // A shell script that writes its arguments to the test's record file.
    QByteArray installer() const;
    // The installer script writes here. init() deletes it first, so a file from an earlier test
    // cannot satisfy or break a check in the next one.
    QString record() const { return m_lab->dir().path("record"); }
    // A cache folder of its own for every test function and row.
    QString cache() const { return QString("cache%1").arg(m_case); }

    // Null until initTestCase creates it; init() checks it before each test.
    std::unique_ptr<ServiceLab> m_lab;
    // Raised by init(), so the first test uses "cache1" and every data row gets a fresh cache, not
    // the previous row's downloads.
    int m_case = 0;
};

void TestUpdateLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    // QUrl reads the text after "//" as the authority; port() is -1 when no port is given, while a
    // host such as "lab.test:8443" yields 8443 and skips the suite.
    if (QUrl("//" + kServiceHost).port() != -1)
        QSKIP("the lab serves the standard ports; the service's host is built with a port of its own");
    m_lab = std::make_unique<ServiceLab>(kServiceHost);
    QString why;
    QVERIFY2(m_lab->start(&why), qPrintable(why));
}

void TestUpdateLab::init()
{
    // Guards the tests against a lab that initTestCase never created.
    QVERIFY(m_lab);
    // Later tests count m_lab->requests(); clearing here makes the count cover only this test's
    // traffic.
    m_lab->clearRequests();
    QFile::remove(record());
    ++m_case;
}

void TestUpdateLab::cleanupTestCase()
{
    m_lab.reset();
}

QByteArray TestUpdateLab::installer() const
{
    // printf '%s\n' "$@" writes each argument on its own line, so an install started with the
    // single argument /UPDATE leaves exactly "/UPDATE\n" in the record file. The single quotes
    // keep spaces in the record path intact.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record().toUtf8() + "'\n";
}

ServiceLab::Run TestUpdateLab::updateRun(const QStringList &steps)
{
    // The updater gets "update" followed by the steps, default Settings and Environment, and this
    // test's cache folder.
    return m_lab->probe(QStringList{"update"} + steps, Settings(), Environment(), cache());
}

void TestUpdateLab::updateCheck_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    // statuses holds every "status" line in order; version is empty when none is reported.
    QTest::addColumn<QByteArray>("check");      // what the server access reported
    QTest::addColumn<QByteArrayList>("statuses");
    QTest::addColumn<QByteArray>("version");

    QTest::newRow("update available") << ServiceLab::scenario(m_lab->offer("2.0.2")) << QByteArray("NoError")
                                      << QByteArrayList{"UpdateAvailable"} << QByteArray("2.0.2");
    // Offering "2.0.1" gives no UpdateAvailable while "1.9.0" does, so these rows expect any
    // different version to count as an update, not only a higher one.
    QTest::newRow("same version: stays up to date")
        << ServiceLab::scenario(m_lab->offer("2.0.1")) << QByteArray("NoError") << QByteArrayList{} << QByteArray("2.0.1");
    QTest::newRow("lower version offered") << ServiceLab::scenario(m_lab->offer("1.9.0")) << QByteArray("NoError")
                                           << QByteArrayList{"UpdateAvailable"} << QByteArray("1.9.0");
    // A raw answer with code 3, not built by offer(): no status and no version, though the check
    // itself reports NoError.
    QTest::newRow("code 3: nothing") << ServiceLab::scenario(QJsonObject{{"code", 3}, {"version", "2.0.2"}})
                                     << QByteArray("NoError") << QByteArrayList{} << QByteArray();
    // Changing the signed "url" member must fail the signature check, while a missing signature
    // fails as an invalid response; neither reports a version.
    QTest::newRow("tampered answer: nothing")
        << ServiceLab::scenario(m_lab->offer("2.0.2"), {{"tamper", QJsonObject{{"member", "url"}}}}) << QByteArray("SignatureError")
        << QByteArrayList{} << QByteArray();
    QTest::newRow("unsigned answer: nothing") << ServiceLab::scenario(m_lab->offer("2.0.2"), {{"sign", "none"}})
                                              << QByteArray("InvalidResponseError") << QByteArrayList{} << QByteArray();
}

void TestUpdateLab::updateCheck()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QByteArray, check);
    QFETCH(QByteArrayList, statuses);
    QFETCH(QByteArray, version);
    QVERIFY(m_lab->setScenario(scenario));
    const ServiceLab::Run run = updateRun({"check"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.value("check"), check);
    QCOMPARE(run.values("status"), statuses);
    QCOMPARE(run.value("version"), version);
    // One request per run: the check is made once, whatever its outcome.
    QCOMPARE(m_lab->requests().size(), 1);
}

void TestUpdateLab::download_data()
{
    QTest::addColumn<QString>("url");
    // "md5" is replaced by the real digest, "MD5" by the same digest in upper case, and any other
    // text is sent as it is.
    QTest::addColumn<QString>("hash"); // "md5", "MD5" (upper case) or literal
    QTest::addColumn<bool>("install");
    QTest::addColumn<QByteArrayList>("statuses");
    QTest::addColumn<qint64>("kept"); // size of the installer left in the folder; -1: none

    // Matches the 300,000 bytes download() pads the installer to.
    const qint64 size = 300000;
    const QByteArrayList ready{"UpdateAvailable", "Downloading", "ReadyToInstall"};
    const QByteArrayList failed{"UpdateAvailable", "Downloading", "DownloadError"};
    // The download itself succeeds; only the install step checks the hash and fails with
    // FileError, so these rows set the install column.
    const QByteArrayList refused{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing", "FileError"};
    const QString host = kServiceHost;
    QTest::newRow("slowly, with progress") << "http://" + host + "/slow/setup" << "md5" << false << ready << size;
    QTest::newRow("two redirects") << "http://" + host + "/redirect/setup" << "md5" << false << ready << size;
    QTest::newRow("wrong MD5: ready, then refused at install")
        << "http://" + host + "/files/setup" << "0123456789abcdef0123456789abcdef" << true << refused << size;
    QTest::newRow("upper-case MD5 never matches") << "http://" + host + "/files/setup" << "MD5" << true << refused << size;
    QTest::newRow("cut short") << "http://" + host + "/short/setup" << "md5" << false << failed << qint64(-1);
    // kept is size / 2 = 150,000: the bytes past the announced length are dropped, and the
    // shortened file then fails the hash at install.
    QTest::newRow("more sent than announced: only the announced bytes are kept, and refused")
        << "http://" + host + "/liar/setup" << "md5" << true << refused << size / 2;
    QTest::newRow("announced larger than 512 MiB") << "http://" + host + "/announce-huge" << "md5" << false << failed
                                                   << qint64(-1);
    QTest::newRow("no size announced, more than 512 MiB sent") << "http://" + host + "/endless" << "md5" << false
                                                               << failed << qint64(-1);
    QTest::newRow("not found") << "http://" + host + "/files/missing" << "md5" << false << failed << qint64(-1);
    QTest::newRow("https with a certificate for another name")
        << "https://" + host + "/files/setup" << "md5" << false << failed << qint64(-1);
}

void TestUpdateLab::download()
{
    QFETCH(QString, url);
    QFETCH(QString, hash);
    QFETCH(bool, install);
    QFETCH(QByteArrayList, statuses);
    QFETCH(qint64, kept);

    QByteArray content = installer();
    // Pads the script to 300,000 bytes. The padding starts after the script's last newline, so the
    // shell reads it as one comment line and the script still runs.
    content.append(QByteArray(300000 - content.size(), '#'));
    QVERIFY(m_lab->addDownload("setup", content));
    // For example hash "MD5" gives md5(content).toUpper(); a 32-digit literal is used unchanged.
    const QString expectedHash = hash == "md5" ? ServerLab::md5(content) : hash == "MD5" ? ServerLab::md5(content).toUpper() : hash;
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("url", url);
    answer.insert("hash", expectedHash);
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));

    QStringList steps{"check", "download"};
    if (install)
        steps << "install";
    const ServiceLab::Run run = updateRun(steps);
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.values("status"), statuses);
    QCOMPARE(run.value("check"), QByteArray("NoError"));
    // No row may start the installer: download-only rows never install, and install rows end in
    // FileError.
    QVERIFY(!QFile::exists(record()));
    // "steps done" as the last line shows the run went through every step instead of stopping
    // early.
    QCOMPARE(run.lines.last(), QByteArray("steps done"));

    const QString folder = m_lab->installerFolder(cache());
    // The installer folder must grant nothing to group or others; masking those six bits must
    // leave no permission.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                                 | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    // Besides the final installer, nothing may remain, including hidden files such as a partial
    // download.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             kept < 0 ? QStringList() : QStringList{"tarnwick-setup"});
    if (kept >= 0)
        QCOMPARE(QFileInfo(folder + "/tarnwick-setup").size(), kept);
    // Compared byte for byte only when the whole file was kept; the "liar" row keeps half of it.
    if (kept == content.size())
        QCOMPARE(ServerLab::readFile(folder + "/tarnwick-setup"), content);

    // Progress: from the first report to the end, never beyond the limit.
    const QByteArrayList progress = run.values("progress");
    QVERIFY(!progress.isEmpty());
    qint64 previous = -1;
    for (const QByteArray &line : progress) {
        // Each progress line reads "received total"; only the first field is compared, and it must
        // never go down. For example "150000 300000" may be followed by "300000 300000".
        const qint64 received = line.split(' ').value(0).toLongLong();
        QVERIFY2(received >= previous, line.constData());
        previous = received;
    }
    if (url.endsWith("/slow/setup")) {
        // A slow server must yield at least three reports, ending at the full 300,000 bytes.
        QVERIFY2(progress.size() >= 3, progress.join(", ").constData());
        QCOMPARE(progress.last(), QByteArray("300000 300000"));
    }
    if (url.endsWith("/endless"))
        QVERIFY2(previous > kLimit - 64 * 1024 * 1024, progress.last().constData());
    // The announced size alone must end the download, after less than 8 MiB arrived.
    if (url.endsWith("/announce-huge"))
        QVERIFY2(previous < 8 * 1024 * 1024, progress.last().constData());
}

void TestUpdateLab::validInstallerNotFetchedAgain()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("hash", ServerLab::md5(content));
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));
    // The first run downloads the installer into this test's cache.
    QCOMPARE(updateRun({"check", "download"}).values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall"}));
    // From here the count covers only the second run.
    m_lab->clearRequests();

    const ServiceLab::Run again = updateRun({"check", "download"});

    QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
    // A valid installer already in the folder skips "Downloading" and goes straight to
    // ReadyToInstall.
    QCOMPARE(again.values("status"), (QByteArrayList{"UpdateAvailable", "ReadyToInstall"}));
    const QList<QJsonObject> requests = m_lab->requests();
    QCOMPARE(requests.size(), 1); // the check only
    QCOMPARE(requests.first().value("path").toString(), QString("/api/tarnwick/client/update"));
}

void TestUpdateLab::abortGivesDownloadError()
{
    // 2 MiB from the slow path, so the download is still running when "abort-at:100000" acts.
    QByteArray content(2 * 1024 * 1024, 'x');
    QVERIFY(m_lab->addDownload("big", content));
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("url", m_lab->downloadUrl("slow", "big"));
    answer.insert("hash", ServerLab::md5(content));
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));
    const ServiceLab::Run run = updateRun({"check", "abort-at:100000"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.values("status"), (QByteArrayList{"UpdateAvailable", "Downloading", "DownloadError"}));
    QVERIFY(run.lines.contains("aborting"));
    // The last reported byte count stays below the 2 MiB total, so the abort came mid-transfer.
    QVERIFY(run.values("progress").last().split(' ').value(0).toLongLong() < content.size());
    // The aborted download leaves no file behind, hidden or not.
    QCOMPARE(QDir(m_lab->installerFolder(cache())).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestUpdateLab::installStartsTheInstaller()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("hash", ServerLab::md5(content));
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));
    const ServiceLab::Run run = updateRun({"check", "download", "install"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing"}));
    // QTRY_COMPARE is needed because the installer runs as its own process and may write the
    // record after the updater has quit.
    QCOMPARE(run.lines.last(), QByteArray("quit")); // install() ended the event loop
    QTRY_COMPARE(ServerLab::readFile(record()), QByteArray("/UPDATE\n"));
}

// A link planted at the old fixed path in the shared temporary folder, at the installer's
// name and at the download's name in the installer folder: none is followed, not even the
// one that points at a valid installer.
void TestUpdateLab::plantedLinksNeverFollowed()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("hash", ServerLab::md5(content));
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));

    const QString folder = m_lab->installerFolder(cache());
    const ScratchDir &dir = m_lab->dir();
    const QByteArray victim = "a file the program must never write\n";
    QVERIFY(dir.write("victims/old", victim) && dir.write("victims/part", victim));
    QVERIFY(dir.write("victims/valid", content, true)); // would pass the MD5 check if followed
    QVERIFY(QDir().mkpath(folder));
    // A link at a fixed name in the shared temporary folder, pointing at a file the run must not
    // change.
    QVERIFY(QFile::link(dir.path("victims/old"), m_lab->tempFolder() + "/Tarnwick Setup.exe"));
    QVERIFY(QFile::link(dir.path("victims/valid"), folder + "/tarnwick-setup"));
    QVERIFY(QFile::link(dir.path("victims/part"), folder + "/tarnwick-setup.part"));

    const ServiceLab::Run run = updateRun({"check", "download", "install"});

    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "ReadyToInstall", "Installing"}));
    QCOMPARE(run.lines.last(), QByteArray("quit"));
    QTRY_COMPARE(ServerLab::readFile(record()), QByteArray("/UPDATE\n"));

    QCOMPARE(ServerLab::readFile(dir.path("victims/old")), victim);
    QCOMPARE(ServerLab::readFile(dir.path("victims/part")), victim);
    QCOMPARE(ServerLab::readFile(dir.path("victims/valid")), content);
    // That link is left as it was, still pointing at its target.
    QCOMPARE(QFileInfo(m_lab->tempFolder() + "/Tarnwick Setup.exe").symLinkTarget(), dir.path("victims/old"));
    // The installer name now holds a regular file in place of the planted link.
    QVERIFY(!QFileInfo(folder + "/tarnwick-setup").isSymLink());
    // The planted partial-download link is gone, and its target keeps its contents (checked
    // above).
    QVERIFY(!QFileInfo::exists(folder + "/tarnwick-setup.part"));
    QCOMPARE(m_lab->requests().size(), 2); // the check and the download: the link did not count as downloaded
}

// The installer folder itself replaced by a link: nothing is written through it.
void TestUpdateLab::linkedFolderRefused()
{
    const QByteArray content = installer();
    QVERIFY(m_lab->addDownload("setup", content));
    QJsonObject answer = m_lab->offer("2.0.2");
    answer.insert("hash", ServerLab::md5(content));
    QVERIFY(m_lab->setScenario(ServiceLab::scenario(answer)));

    const QString folder = m_lab->installerFolder(cache());
    const QString elsewhere = m_lab->dir().path("elsewhere");
    // The parent must exist before the link can take the folder's place.
    QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(QFileInfo(folder).path()));
    QVERIFY(QFile::link(elsewhere, folder));

    const ServiceLab::Run run = updateRun({"check", "download", "install"});

    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // The download fails with FileError; install is still tried and fails the same way without
    // starting anything.
    QCOMPARE(run.values("status"),
             (QByteArrayList{"UpdateAvailable", "Downloading", "FileError", "Installing", "FileError"}));
    // Nothing was written through the linked folder into its target.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!QFile::exists(record()));
}

// Runs the suite with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUpdateLab)
#include "tst_updatelab.moc"
