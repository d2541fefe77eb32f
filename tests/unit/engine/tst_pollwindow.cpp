// SPDX-License-Identifier: GPL-3.0-or-later
// PollWindow: the polling window opens for gaps it could have caught and shuts for long pauses.
#include "engine/pollwindow.h"

#include <QtTest>

#include <vector>

using std::chrono::microseconds;

// Lets the QTest columns below hold std::vector<int>.
Q_DECLARE_METATYPE(std::vector<int>)

class TestPollWindow : public QObject
{
    Q_OBJECT

private slots:
    void adapts_data();
    void adapts();
};

// Each row: the limit, the gaps observed one after the other, and the window after each gap
// (all in microseconds, the window cut to whole microseconds).
void TestPollWindow::adapts_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<std::vector<int>>("gaps");
    QTest::addColumn<std::vector<int>>("windows");
    // Gaps above the limit leave a shut window shut.
    QTest::newRow("shut while idle") << 200 << std::vector<int>{10000, 50000} << std::vector<int>{0, 0};
    // The first gap under the limit opens the window to 10; the later gaps 0, 5 and 10 are all
    // within 10 and leave it there.
    QTest::newRow("caught gaps keep it") << 200 << std::vector<int>{50, 0, 5, 10} << std::vector<int>{10, 10, 10, 10};
    // Each gap under the limit doubles the open window, 10, 20, 40, 80, 160, and the next
    // doubling, 320, is cut to the limit 200.
    QTest::newRow("steady exchange opens to the limit")
        << 200 << std::vector<int>{190, 190, 190, 190, 190, 190} << std::vector<int>{10, 20, 40, 80, 160, 200};
    QTest::newRow("a gap at the limit still grows") << 200 << std::vector<int>{200, 200} << std::vector<int>{10, 20};
    // From 200, each gap of 900 halves it: 100, 50, 25, then 12 (12.5 cut to whole microseconds);
    // the last pause expects 0, not 6.
    QTest::newRow("long pauses halve it, then shut it")
        << 200 << std::vector<int>{190, 190, 190, 190, 190, 190, 900, 900, 900, 900, 900}
        << std::vector<int>{10, 20, 40, 80, 160, 200, 100, 50, 25, 12, 0};
    // The first opening is cut to the limit 4 instead of 10; a gap of 9 then shuts it from 4
    // straight to 0.
    QTest::newRow("limit below the start value") << 4 << std::vector<int>{3, 3, 9} << std::vector<int>{4, 4, 0};
    QTest::newRow("limit zero: polling off") << 0 << std::vector<int>{0, 50, 5000} << std::vector<int>{0, 0, 0};
}

void TestPollWindow::adapts()
{
    QFETCH(int, limit);
    QFETCH(std::vector<int>, gaps);
    QFETCH(std::vector<int>, windows);
    // Guards the loop below, which reads windows at every index of gaps.
    QCOMPARE(gaps.size(), windows.size());
    PollWindow window{microseconds(limit)};
    // A new window starts shut, before any gap is observed.
    QCOMPARE(window.window(), PollWindow::Duration::zero());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        window.observe(microseconds(gaps[i]));
        // duration_cast truncates toward zero, which is how a window finer than microseconds is
        // compared with the whole numbers of the rows.
        QVERIFY2(std::chrono::duration_cast<microseconds>(window.window()) == microseconds(windows[i]),
                 qPrintable(QStringLiteral("after gap %1 (µs %2): window %3 µs, expected %4")
                                .arg(i).arg(gaps[i])
                                .arg(std::chrono::duration_cast<microseconds>(window.window()).count())
                                .arg(windows[i])));
    }
}

// Runs with no application object; the window is driven by observe() calls alone, with no event
// loop.
QTEST_APPLESS_MAIN(TestPollWindow)
#include "tst_pollwindow.moc"
