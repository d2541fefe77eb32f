// SPDX-License-Identifier: GPL-3.0-or-later
// A second start of the program brings the running window to the front: the program itself
// (two processes of tarnwick) on a virtual display with a window manager (openbox), in a lab
// host so that its worker sees none of the machine's interfaces.
#include "tests/lab/lab.h"
#include "tests/ui/uitestmain.h"
#include "tests/ui/windowdriver.h"

#include <QProcess>
#include <QtTest>

class TestSecondStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void secondStartRaisesTheWindowAndEnds();
    void interruptEndsTheProgramCleanly();

private:
    QByteArray x(const QStringList &arguments) { return uiTestDisplay()->run("xdotool", arguments).trimmed(); }
    // The X window of the program's main window, or empty.
    QByteArray tarnwickWindow() { return x({"search", "--onlyvisible", "--name", "^Tarnwick$"}).split('\n').value(0); }
    QByteArray activeWindow() { return x({"getactivewindow"}); }

    std::unique_ptr<Lab> m_lab;
    QString m_host;
    QProcess *m_first = nullptr;
};

void TestSecondStart::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_lab = std::make_unique<Lab>();
    m_host = m_lab->addHost("desktop");
    QVERIFY(!m_host.isEmpty());
    // Both starts see the display, the test's settings store and runtime folder (the
    // single-instance key and its local socket), as two starts by one user would.
    qputenv("DISPLAY", uiTestDisplay()->display().toLatin1());
    m_first = m_lab->start(m_host, {TARNWICK_PROGRAM});
    QVERIFY(m_first->state() == QProcess::Running);
    QVERIFY(WindowDriver::waitUntil([&] { return !tarnwickWindow().isEmpty(); }, 20000));
}

void TestSecondStart::cleanupTestCase()
{
    m_lab.reset();
}

void TestSecondStart::secondStartRaisesTheWindowAndEnds()
{
    const QByteArray window = tarnwickWindow();
    QVERIFY(!window.isEmpty());
    QVERIFY(WindowDriver::waitUntil([&] { return activeWindow() == window; }, 10000));

    // Another window takes the front, and the program's is minimised.
    QProcess other;
    other.setProcessEnvironment(uiTestDisplay()->environment());
    other.start("xmessage", {"-geometry", "+0+0", "une autre fenêtre"});
    QVERIFY(other.waitForStarted());
    QVERIFY(WindowDriver::waitUntil([&] { return !x({"search", "--name", "^xmessage$"}).isEmpty(); }, 10000));
    x({"windowminimize", "--sync", QString::fromLatin1(window)});
    QVERIFY(WindowDriver::waitUntil([&] { return activeWindow() != window && tarnwickWindow().isEmpty(); }, 10000));

    const Lab::Result second = m_lab->run(m_host, {TARNWICK_PROGRAM}, 20000);
    QCOMPARE(second.exitCode, 0);
    QVERIFY(WindowDriver::waitUntil([&] { return tarnwickWindow() == window && activeWindow() == window; }, 10000));
    QCOMPARE(m_first->state(), QProcess::Running);

    other.terminate();
    other.waitForFinished(3000);
}

// SIGTERM runs the same way out as the window's Quit: the program ends with code 0.
void TestSecondStart::interruptEndsTheProgramCleanly()
{
    QVERIFY(m_first);
    m_first->terminate();
    QVERIFY(m_first->waitForFinished(20000));
    QCOMPARE(m_first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first->exitCode(), 0);
    QVERIFY(tarnwickWindow().isEmpty());
}

TARNWICK_UI_TEST_MAIN(TestSecondStart, true)
#include "tst_secondstart.moc"
