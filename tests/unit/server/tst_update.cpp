// SPDX-License-Identifier: GPL-3.0-or-later
// The states of the updater: check answers, the installer check, download refusals,
// install() and abort(), each run as a sequence of steps with the status changes it gives.
#include "server/update.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives the digest as lower-case hex; steps() turns the marker "md5" into this text and "MD5" into
// its upper-cased form.
QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

// Each test function builds its own Update on folder(), hands it server answers through answer()
// and then reads its status, version and signals.
class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void steps_data();
    void steps();
    void progressStartsAtZeroOfOne();
    void installStartsTheCheckedInstaller();

private:
    // plant() creates this folder, every Update here is constructed with it, and
    // installStartsTheCheckedInstaller checks its permissions at the end.
    QString folder() const { return m_dir->filePath("update"); }
    // A shell script that writes its arguments to the file "ran" beside the folder.
    QByteArray installer() const { return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir->filePath("ran").toUtf8() + "'\n"; }
    bool plant(const QString &how, const QByteArray &content);
    void answer(Update &update, const QJsonObject &response, MainServerAccess::Error error);

    // init() replaces the directory before every run of a test function and before every data row,
    // so planted installers, links and the "ran" file never carry over from one row to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUpdate::initTestCase()
{
    // The running version that offers are compared with: rows expect "2.0.1" to offer nothing,
    // while any other text, older or with a trailing space, is offered.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
}

void TestUpdate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Without a usable temporary directory every path below would point nowhere, so the run stops
    // here.
    QVERIFY(m_dir->isValid());
}

// "file": the installer itself; "link": a link to a file of that content elsewhere.
bool TestUpdate::plant(const QString &how, const QByteArray &content)
{
    // The update folder may not exist yet; mkpath also returns true when it already does.
    if (!QDir().mkpath(folder()))
        return false;
    // Any value of how other than "file" writes the content to "elsewhere" beside the folder and
    // then makes the installer name a symbolic link to it.
    const QString target = how == QLatin1String("file") ? folder() + "/tarnwick-setup" : m_dir->filePath("elsewhere");
    QFile file(target);
    // A short write counts as a failure, so no row runs against a truncated installer.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    // Owner read, write and execute, so install() can start the planted script.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QFile::link returns false when a file of that name already exists; a fresh directory per row
    // keeps that from happening.
    return how == QLatin1String("file") || QFile::link(target, folder() + "/tarnwick-setup");
}

// The answer as the server access hands it over.
void TestUpdate::answer(Update &update, const QJsonObject &response, MainServerAccess::Error error)
{
    // Calls the slot by name with a direct connection, so the status changes it causes have
    // happened before this returns; invokeMethod returns false, and the test fails, if no slot
    // with these argument types exists.
    QVERIFY(QMetaObject::invokeMethod(&update, "mainServerAccessFinished", Qt::DirectConnection,
                                      Q_ARG(QJsonObject, response), Q_ARG(MainServerAccess::Error, error)));
}

void TestUpdate::steps_data()
{
    // steps is a list of commands run in order, expected lists every statusChanged by enum key
    // name, and version is what version() must return after the last step.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("version");

    // offer|VERSION[|URL[|HASH]]  refuse|CODE  fail|ERROR  plant|file or plant|link  download  install  abort
    // HASH is "md5" (of the planted content), "MD5" (the same in upper case), or literal.
    QTest::newRow("newer version offered") << QStringList{"offer|2.0.2"} << QStringList{"UpdateAvailable"} << "2.0.2";
    // The running version emits no signal, yet version() still returns it afterwards.
    QTest::newRow("own version: nothing to offer") << QStringList{"offer|2.0.1"} << QStringList{} << "2.0.1";
    QTest::newRow("older version offered too") << QStringList{"offer|1.9.9"} << QStringList{"UpdateAvailable"} << "1.9.9";
    QTest::newRow("any other text counts") << QStringList{"offer|2.0.1 "} << QStringList{"UpdateAvailable"} << "2.0.1 ";
    // The second offer replaces the version, but the status is already UpdateAvailable, so nothing
    // further is emitted.
    QTest::newRow("a second offer keeps the status")
        << QStringList{"offer|2.0.2", "offer|2.0.3"} << QStringList{"UpdateAvailable"} << "2.0.3";
    // A non-zero code keeps the status UpToDate and version() empty, although the refusal carries
    // "2.0.2".
    QTest::newRow("refused by the service (code 3)") << QStringList{"refuse|3"} << QStringList{} << "";
    // Each error is found by its key name in steps(); any failed check leaves version() empty
    // although the answer carries "2.0.2".
    for (const char *error : {"NetworkError", "InvalidResponseError", "SignatureError"})
        QTest::addRow("failed check (%s)", error) << QStringList{QString("fail|") + error} << QStringList{} << "";
    // An empty version text offers nothing, just as the running version does.
    QTest::newRow("an answer without a version offers nothing") << QStringList{"offer|"} << QStringList{} << "";
    // The installer planted before the offer matches the offered digest, so download() goes
    // straight to ReadyToInstall with no Downloading status in between.
    QTest::newRow("a valid installer is already there")
        << QStringList{"plant|file", "offer|2.0.2|http://downloads.example/setup|md5", "download"}
        << QStringList{"UpdateAvailable", "ReadyToInstall"} << "2.0.2";
    // The upper-cased digest does not match the planted file, so a download is tried; the file URL
    // is then refused and the status ends in DownloadError.
    QTest::newRow("an upper-case hash never matches")
        << QStringList{"plant|file", "offer|2.0.2|file:///etc/hostname|MD5", "download"}
        << QStringList{"UpdateAvailable", "Downloading", "DownloadError"} << "2.0.2";
    // Even with a matching digest, an installer name that is a symbolic link is not taken before
    // the download, and install() ends in FileError.
    QTest::newRow("a link to a valid installer is not taken")
        << QStringList{"plant|link", "offer|2.0.2|file:///etc/hostname|md5", "download", "install"}
        << QStringList{"UpdateAvailable", "Downloading", "DownloadError", "Installing", "FileError"} << "2.0.2";
    // A file URL is refused; the status still passes through Downloading before DownloadError.
    QTest::newRow("only web addresses are downloaded")
        << QStringList{"offer|2.0.2|file:///etc/passwd", "download"}
        << QStringList{"UpdateAvailable", "Downloading", "DownloadError"} << "2.0.2";
    // An empty URL gives the same three statuses as a refused one.
    QTest::newRow("no address at all") << QStringList{"offer|2.0.2|", "download"}
                                       << QStringList{"UpdateAvailable", "Downloading", "DownloadError"} << "2.0.2";
    // Nothing was planted, so install() goes from Installing to FileError.
    QTest::newRow("install without an installer")
        << QStringList{"offer|2.0.2", "install"} << QStringList{"UpdateAvailable", "Installing", "FileError"} << "2.0.2";
    QTest::newRow("install with a wrong MD5")
        << QStringList{"plant|file", "offer|2.0.2|http://downloads.example/setup|0123456789abcdef0123456789abcdef",
                       "install"}
        << QStringList{"UpdateAvailable", "Installing", "FileError"} << "2.0.2";
    // install() rejects the upper-cased digest as well, not only the download check.
    QTest::newRow("install with the upper-case MD5")
        << QStringList{"plant|file", "offer|2.0.2|http://downloads.example/setup|MD5", "install"}
        << QStringList{"UpdateAvailable", "Installing", "FileError"} << "2.0.2";
    // abort() with no download running emits no status change.
    QTest::newRow("abort without a download changes nothing")
        << QStringList{"offer|2.0.2", "abort"} << QStringList{"UpdateAvailable"} << "2.0.2";
    // A later offer moves the status from DownloadError back to UpdateAvailable and replaces the
    // version.
    QTest::newRow("a new offer after a failed download")
        << QStringList{"offer|2.0.2|file:///etc/passwd", "download", "offer|2.0.3"}
        << QStringList{"UpdateAvailable", "Downloading", "DownloadError", "UpdateAvailable"} << "2.0.3";
}

void TestUpdate::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(QString, version);

    // Every row starts from a new Update, whose status must be UpToDate before any step runs.
    Update update(ServiceEndpoint{}, folder());
    QStringList seen;
    // Records each status as its enum key name, so expected lists compare as readable text; a
    // status that is set again without a signal is not recorded.
    connect(&update, &Update::statusChanged, this, [&] {
        seen << QMetaEnum::fromType<Update::Status>().valueToKey(update.status());
    });
    QCOMPARE(update.status(), Update::UpToDate);

    for (const QString &step : steps) {
        // parts.value() returns an empty text for a missing field, so "offer|" gives an empty
        // version and "offer|2.0.2|" an empty URL; a URL or hash is inserted only when its field
        // exists.
        const QStringList parts = step.split('|');
        const QString &verb = parts.first();
        if (verb == "plant") {
            QVERIFY(plant(parts.value(1), installer()));
        } else if (verb == "offer") {
            QJsonObject offer{{"code", 0}, {"version", parts.value(1)}};
            if (parts.size() > 2)
                offer.insert("url", parts.at(2));
            if (parts.size() > 3) {
                const QString hash = parts.at(3);
                // "md5" stands for the planted installer's digest, "MD5" for that digest
                // upper-cased, and any other text is inserted as it is.
                offer.insert("hash", hash == "md5" ? md5(installer()) : hash == "MD5" ? md5(installer()).toUpper() : hash);
            }
            answer(update, offer, MainServerAccess::NoError);
        } else if (verb == "refuse") {
            // The refusal carries a version, so the row shows that the non-zero code alone keeps
            // it from being taken.
            answer(update, {{"code", parts.value(1).toInt()}, {"version", "2.0.2"}}, MainServerAccess::NoError);
        } else if (verb == "fail") {
            // keyToValue returns -1 for an unknown name, so the check below catches a misspelled
            // row as well as any key whose value is not positive.
            const int error = QMetaEnum::fromType<MainServerAccess::Error>().keyToValue(qPrintable(parts.value(1)));
            QVERIFY(error > 0);
            answer(update, {{"code", 0}, {"version", "2.0.2"}}, MainServerAccess::Error(error));
        } else if (verb == "download") {
            update.download();
            // download() may finish later; QTRY_VERIFY runs the event loop until the status leaves
            // Downloading or its timeout ends.
            QTRY_VERIFY(update.status() != Update::Downloading);
        } else if (verb == "install") {
            update.install();
        } else if (verb == "abort") {
            update.abort();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(seen, expected);
    QCOMPARE(update.version(), version);
}

void TestUpdate::progressStartsAtZeroOfOne()
{
    Update update(ServiceEndpoint{}, folder());
    // Received 0 of total 1 gives a ratio of 0/1 = 0 before any download has started.
    QCOMPARE(update.bytesReceived(), qint64(0));
    QCOMPARE(update.bytesTotal(), qint64(1));
    QSignalSpy received(&update, &Update::bytesReceivedChanged);
    QSignalSpy total(&update, &Update::bytesTotalChanged);
    update.setBytesReceived(0);
    update.setBytesTotal(1);
    // Setting a value equal to the current one emits nothing.
    QCOMPARE(received.count() + total.count(), 0);
    update.setBytesReceived(10);
    update.setBytesReceived(10);
    // A negative total is accepted and signalled once; setting it again is silent, as with
    // received above.
    update.setBytesTotal(-1);
    update.setBytesTotal(-1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(total.count(), 1);
}

// The installer runs detached with "/UPDATE"; the status stays Installing while the event
// loop ends.
void TestUpdate::installStartsTheCheckedInstaller()
{
    // The planted script's digest is the one offered below, so install() takes it.
    QVERIFY(plant("file", installer()));
    Update update(ServiceEndpoint{}, folder());
    answer(update, {{"code", 0}, {"version", "2.0.2"}, {"url", "http://downloads.example/setup"}, {"hash", md5(installer())}},
           MainServerAccess::NoError);
    update.install();
    // install() returns with the status Installing; the script runs in its own process, so its
    // output is waited for below.
    QCOMPARE(update.status(), Update::Installing);
    QFile ran(m_dir->filePath("ran"));
    // Waiting for a size above zero keeps the read below from seeing the file before the script
    // has written to it.
    QTRY_VERIFY(ran.exists() && ran.size() > 0);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    // The script prints each argument on its own line, so this proves that exactly one argument,
    // "/UPDATE", was passed.
    QCOMPARE(ran.readAll(), QByteArray("/UPDATE\n"));
    // The folder the test made with the usual mode is the user's alone again.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    // Any group or other permission bit left on the folder makes the masked value non-empty.
    QCOMPARE(QFileInfo(folder()).permissions() & others, QFile::Permissions());
}

// Runs with a QCoreApplication, which the application version and the event-loop waits in
// QTRY_VERIFY rely on.
QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
