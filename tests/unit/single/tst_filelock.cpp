// SPDX-License-Identifier: GPL-3.0-or-later
// FileLock: exclusion between holders, release by unlock, destruction and the holder's death.
#include "platform/filelock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class TestFileLock : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderWaitsForTheFirst();
    void killedHolderReleasesTheLock();
    void linkIsNotFollowed();

private:
    QTemporaryDir m_dir;
};

// Two locks of one file exclude each other even within one process (each has its own
// descriptor); the second gets the lock once the first is released.
void TestFileLock::secondHolderWaitsForTheFirst()
{
    const QString path = m_dir.filePath(QStringLiteral("a.lock"));
    auto first = std::make_unique<FileLock>(path);
    QVERIFY(first->lock());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        FileLock second(path);
        taken = second.lock();
    });
    QTest::qWait(300);
    QVERIFY(!taken);
    first.reset(); // the destructor releases
    other.join();
    QVERIFY(taken);
    QVERIFY(QFile::exists(path)); // the file stays
}

// A holder ended by SIGKILL leaves the lock free at once.
void TestFileLock::killedHolderReleasesTheLock()
{
    const QString path = m_dir.filePath(QStringLiteral("b.lock"));
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        FileLock held(path);
        const char ok = held.lock() ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    QCOMPARE(read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, 'y');
    FileLock mine(path);
    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = mine.lock(); });
    QTest::qWait(200);
    QVERIFY(!taken);
    QElapsedTimer timer;
    timer.start();
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    waiter.join();
    QVERIFY(taken);
    QVERIFY(timer.elapsed() < 1000);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A link planted at the lock's path is refused rather than followed (and its target untouched).
void TestFileLock::linkIsNotFollowed()
{
    const QString target = m_dir.filePath(QStringLiteral("target"));
    const QString path = m_dir.filePath(QStringLiteral("c.lock"));
    QVERIFY(QFile::link(target, path));
    FileLock lock(path);
    QVERIFY(!lock.lock());
    QVERIFY(!lock.isLocked());
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
