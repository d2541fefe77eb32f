// SPDX-License-Identifier: GPL-3.0-or-later
// Files private to the user: the folder, creating and opening without following links, and
// the detached start of exactly the file that was opened.
#include "platform/detachedstart.h"
#include "platform/privatefiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kVictim = "the victim's content\n";

mode_t modeOf(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

bool writeFile(const QString &path, const QByteArray &content, mode_t mode = 0600)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

uid_t nobody()
{
    const passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : uid_t(65534);
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void makeDirectory_data();
    void makeDirectory();
    void createNeverFollowsALink();
    void openForReading_data();
    void openForReading();
    void startRunsTheOpenedFile();
    void startFailures_data();
    void startFailures();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPrivateFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPrivateFiles::makeDirectory_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new folder, with missing parents") << "none" << true;
    QTest::newRow("existing folder open to others is closed") << "open folder" << true;
    QTest::newRow("a link to a folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a folder of another user") << "foreign" << false;
}

void TestPrivateFiles::makeDirectory()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    const QString folder = path("a/b/update");
    const QString elsewhere = path("elsewhere");
    QVERIFY(QDir().mkpath(path("a/b")) && QDir().mkpath(elsewhere));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
    if (setup == "open folder" || setup == "foreign") {
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0777);
    }
    if (setup == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody(), nobody()), 0);
    }
    if (setup == "link")
        QVERIFY(QFile::link(elsewhere, folder));
    if (setup == "file")
        QVERIFY(writeFile(folder, kVictim));

    QString why;
    QCOMPARE(PrivateFiles::makeDirectory(folder, &why), accepted);
    if (accepted) {
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(QFileInfo(folder).isDir());
    } else {
        QVERIFY(!why.isEmpty());
        QCOMPARE(modeOf(elsewhere), mode_t(0755)); // a link's target is never changed
        if (setup == "foreign")
            QCOMPARE(modeOf(folder), mode_t(0777));
    }
}

// A link planted at the file's name is replaced, and its target keeps its content; the new
// file is the user's alone whatever the umask says.
void TestPrivateFiles::createNeverFollowsALink()
{
    const QString victim = path("victim");
    const QString name = path("setup");
    QVERIFY(writeFile(victim, kVictim, 0644));
    QVERIFY(QFile::link(victim, name));

    const mode_t oldMask = ::umask(0);
    std::unique_ptr<QFile> file = PrivateFiles::create(name);
    ::umask(oldMask);
    QVERIFY(file);
    QCOMPARE(file->write("new"), qint64(3));
    file.reset();

    QCOMPARE(readFile(victim), kVictim);
    QVERIFY(!QFileInfo(name).isSymLink());
    QCOMPARE(readFile(name), QByteArray("new"));
    QCOMPARE(modeOf(name), mode_t(0700));

    // And again over the file it made.
    file = PrivateFiles::create(name);
    QVERIFY(file);
    file.reset();
    QCOMPARE(QFileInfo(name).size(), qint64(0));
}

void TestPrivateFiles::openForReading_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the user's own file") << "file" << true;
    QTest::newRow("a link to the user's own file") << "link" << false;
    QTest::newRow("writable by the group") << "group writable" << false;
    QTest::newRow("writable by others") << "others writable" << false;
    QTest::newRow("another user's file") << "foreign" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("missing") << "none" << false;
}

void TestPrivateFiles::openForReading()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    const QString name = path("setup");
    const QString target = path("target");
    QVERIFY(writeFile(target, kVictim, 0700));
    if (setup == "file")
        QVERIFY(writeFile(name, kVictim, 0700));
    if (setup == "link")
        QVERIFY(QFile::link(target, name));
    if (setup == "group writable")
        QVERIFY(writeFile(name, kVictim, 0720));
    if (setup == "others writable")
        QVERIFY(writeFile(name, kVictim, 0702));
    if (setup == "folder")
        QVERIFY(QDir().mkpath(name));
    if (setup == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(writeFile(name, kVictim, 0700));
        QCOMPARE(::chown(QFile::encodeName(name).constData(), nobody(), nobody()), 0);
    }
    QString why;
    const std::unique_ptr<QFile> file = PrivateFiles::openForReading(name, &why);
    QCOMPARE(file != nullptr, accepted);
    if (accepted)
        QCOMPARE(file->readAll(), kVictim);
    else
        QVERIFY(!why.isEmpty());
}

// The path is swapped for another script after the file was opened (and, in the program,
// checked): what runs is the opened one, with the arguments given, outside our process tree.
void TestPrivateFiles::startRunsTheOpenedFile()
{
    const QString record = path("record");
    const auto script = [&](const char *who) {
        return QByteArray("#!/bin/sh\necho ") + who + " \"$@\" $PPID > '" + record.toUtf8() + ".tmp' && mv '"
               + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n";
    };
    const QString name = path("setup");
    QVERIFY(writeFile(name, script("checked"), 0700));
    const std::unique_ptr<QFile> opened = PrivateFiles::openForReading(name);
    QVERIFY(opened);
    QVERIFY(writeFile(path("swapped"), script("swapped"), 0700));
    QVERIFY(PrivateFiles::replace(path("swapped"), name));

    QString why;
    QVERIFY2(startDetached(*opened, name, {"/UPDATE", "two words"}, &why), qPrintable(why));
    QTRY_VERIFY(QFileInfo::exists(record));
    const QList<QByteArray> words = readFile(record).trimmed().split(' ');
    QCOMPARE(words.mid(0, 4), (QList<QByteArray>{"checked", "/UPDATE", "two", "words"}));
    QVERIFY(words.value(4).toLongLong() != QCoreApplication::applicationPid());
}

void TestPrivateFiles::startFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << 0600;
    QTest::newRow("interpreter missing") << QByteArray("#!/nonexistent/shell\nexit 0\n") << 0700;
    QTest::newRow("not a program") << QByteArray("just some bytes\n") << 0700;
}

void TestPrivateFiles::startFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    const QString name = path("setup");
    QVERIFY(writeFile(name, content, mode_t(mode)));
    const std::unique_ptr<QFile> opened = PrivateFiles::openForReading(name);
    QVERIFY(opened);
    QString why;
    QVERIFY(!startDetached(*opened, name, {"/UPDATE"}, &why));
    QVERIFY(!why.isEmpty());
}

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
