// SPDX-License-Identifier: GPL-3.0-or-later
// The QML plot item: the plot follows the item's size, is painted at that size, and gets copies of the pointer events later.
#include "app/customplotitem.h"
#include "app/trafficgraph.h"

#include <QPainter>
#include <QtTest>

// Each private slot is run by QTEST_MAIN as a separate test, and each one builds its own
// TrafficGraph and CustomPlotItem, so no plot, size or event state carries from one test to the
// next.
class TestCustomPlotItem : public QObject
{
    Q_OBJECT

private slots:
    void plotFollowsTheItemsSize();
    void replacingThePlotLeavesTheOldOneAlone();
    void paintsThePlotAtTheItemsSize();
    // QtTest runs mouseEventsArePostedToThePlot once per row added here, with that row's values
    // fetched by name.
    void mouseEventsArePostedToThePlot_data();
    void mouseEventsArePostedToThePlot();
    void wheelEventsArePostedWithWholePixelPositions();
    void withoutAPlotNothingHappens();
};

namespace {

// Records the input events that reach an object.
class EventLog : public QObject
{
public:
    // One record per logged event; mouse entries leave angleDelta empty and wheel entries leave
    // button at NoButton, so each test compares only the fields its event type carries.
    struct Entry {
        QEvent::Type type;
        QPointF position;
        Qt::MouseButton button = Qt::NoButton;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        QPoint angleDelta;
    };
    QList<Entry> entries;

    // Installed on the plot, so it sees only events dispatched to the plot itself; it returns
    // false so the plot still handles every event after logging it, and any type other than the
    // four mouse types and Wheel passes through unrecorded.
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // localPos is the position in the receiving object's coordinates, which is what the
            // tests compare against the position given to the item.
            entries.append({event->type(), mouse->localPos(), mouse->button(), mouse->buttons(), mouse->modifiers(), {}});
            break;
        }
        case QEvent::Wheel: {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            entries.append({event->type(), wheel->position(), Qt::NoButton, wheel->buttons(), wheel->modifiers(),
                            wheel->angleDelta()});
            break;
        }
        default:
            break;
        }
        return false;
    }
};

// The share of pixels of `image` close to `colour`.
double shareOf(const QImage &image, const QColor &colour)
{
    // A pixel counts only if it is nearly opaque (alpha above 200) and each channel is within 23
    // of the target, so anti-aliased edges and the translucent fill blended over a transparent
    // image do not count.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qAbs(c.red() - colour.red()) < 24 && qAbs(c.green() - colour.green()) < 24
                && qAbs(c.blue() - colour.blue()) < 24)
                ++count;
        }
    // Example: a 200 by 80 image has 16,000 pixels, so a share above 0.005 needs more than 80
    // matching pixels.
    return double(count) / (image.width() * image.height());
}

} // namespace

void TestCustomPlotItem::plotFollowsTheItemsSize()
{
    TrafficGraph graph;
    CustomPlotItem item;
    item.setSize(QSizeF(380, 80));
    // The size is set before the plot is attached, so setCustomPlot itself must apply the item's
    // current size to the new plot.
    item.setCustomPlot(graph.plot());
    QCOMPARE(item.customPlot(), graph.plot());
    QCOMPARE(graph.plot()->geometry(), QRect(0, 0, 380, 80));
    QCOMPARE(graph.plot()->viewport(), QRect(0, 0, 380, 80));

    // 200.7 gives 200, not 201: the item size is truncated rather than rounded when passed to the
    // plot, and the height stays 80.
    item.setWidth(200.7);
    QCOMPARE(graph.plot()->geometry(), QRect(0, 0, 200, 80));
    // Width and height are handled separately: changing only the height to 60.2 keeps the width at
    // 200 and gives a height of 60.
    item.setHeight(60.2);
    QCOMPARE(graph.plot()->viewport(), QRect(0, 0, 200, 60));
}

void TestCustomPlotItem::replacingThePlotLeavesTheOldOneAlone()
{
    TrafficGraph first;
    TrafficGraph second;
    CustomPlotItem item;
    item.setSize(QSizeF(100, 40));
    item.setCustomPlot(first.plot());
    item.setCustomPlot(second.plot());
    // After the swap only the current plot follows resizes; the first keeps the 100 by 40 it had
    // when it was replaced.
    item.setSize(QSizeF(300, 70));
    QCOMPARE(second.plot()->geometry(), QRect(0, 0, 300, 70));
    QCOMPARE(first.plot()->geometry(), QRect(0, 0, 100, 40));
    QCOMPARE(item.customPlot(), second.plot());
}

void TestCustomPlotItem::paintsThePlotAtTheItemsSize()
{
    TrafficGraph graph;
    graph.reset(0, true, UpTime::Totals());
    UpTime::Totals totals;
    // Each two-second step adds 200,000 sent bytes, which is a steady 100,000 bytes per second
    // over 30 samples from second 2 to second 60; nothing is received.
    for (quint32 s = 2; s <= 60; s += 2) {
        totals.sentBytes += 200000;
        graph.sample(s, true, totals);
    }
    CustomPlotItem item;
    item.setSize(QSizeF(200, 80));
    item.setCustomPlot(graph.plot());

    // The image is the same size as the item and starts fully transparent, so any pixel the paint
    // call does not touch keeps alpha 0.
    QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    // A steady sent rate fills most of the area with the sent curve's fill over the page.
    const QColor sentFill = QColor(0xe9, 0x1e, 0x63);
    QVERIFY2(image.pixelColor(100, 40).alpha() > 0, "nothing painted in the middle");
    // Red above blue in the middle shows that the sent curve, not the received one, fills the
    // centre.
    QVERIFY(image.pixelColor(100, 40).red() > image.pixelColor(100, 40).blue());
    QVERIFY2(shareOf(image, sentFill) > 0.005, "the sent curve's line is missing");
    // The top-left corner stays transparent, so painting adds no background of its own.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestCustomPlotItem::mouseEventsArePostedToThePlot_data()
{
    // The event type and both button values are stored as plain ints and cast back in the test.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::newRow("press") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << int(Qt::LeftButton);
    // A move carries no button of its own but two held buttons, and a release carries the released
    // button with none still held, so button and buttons must be copied separately.
    QTest::newRow("move") << int(QEvent::MouseMove) << int(Qt::NoButton) << int(Qt::LeftButton | Qt::RightButton);
    QTest::newRow("release") << int(QEvent::MouseButtonRelease) << int(Qt::RightButton) << int(Qt::NoButton);
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << int(Qt::MiddleButton) << int(Qt::MiddleButton);
}

void TestCustomPlotItem::mouseEventsArePostedToThePlot()
{
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(int, buttons);

    TrafficGraph graph;
    CustomPlotItem item;
    item.setSize(QSizeF(200, 80));
    item.setCustomPlot(graph.plot());
    EventLog log;
    graph.plot()->installEventFilter(&log);
    // The item must accept every mouse button, or presses of some buttons would never reach it
    // from a window.
    QVERIFY(item.acceptedMouseButtons() == Qt::AllButtons);

    QMouseEvent event(QEvent::Type(type), QPointF(12.5, 30.25), Qt::MouseButton(button), Qt::MouseButtons(buttons),
                      Qt::ShiftModifier);
    // sendEvent hands the event to the item at once; the item must post a copy to the plot, not
    // forward it directly, so the log is still empty on the next line.
    QCoreApplication::sendEvent(&item, &event);
    QVERIFY2(log.entries.isEmpty(), "the event reached the plot before the event loop ran");
    // Only events posted to the plot are delivered here, and the fractional position 12.5, 30.25
    // must arrive unchanged, unlike the wheel position.
    QCoreApplication::sendPostedEvents(graph.plot());
    QCOMPARE(log.entries.size(), 1);
    const EventLog::Entry &entry = log.entries.first();
    QCOMPARE(int(entry.type), type);
    QCOMPARE(entry.position, QPointF(12.5, 30.25));
    QCOMPARE(int(entry.button), button);
    QCOMPARE(int(entry.buttons), buttons);
    QCOMPARE(entry.modifiers, Qt::KeyboardModifiers(Qt::ShiftModifier));
}

void TestCustomPlotItem::wheelEventsArePostedWithWholePixelPositions()
{
    TrafficGraph graph;
    CustomPlotItem item;
    item.setSize(QSizeF(200, 80));
    item.setCustomPlot(graph.plot());
    EventLog log;
    graph.plot()->installEventFilter(&log);

    // The arguments are the local position, the global position, an empty pixel delta, an angle
    // delta of one notch down, the held buttons, the modifiers, no scroll phase and no inverted
    // scrolling.
    QWheelEvent event(QPointF(10.6, 20.4), QPointF(110.6, 220.4), QPoint(), QPoint(0, -120), Qt::LeftButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&item, &event);
    QVERIFY(log.entries.isEmpty());
    QCoreApplication::sendPostedEvents(graph.plot());
    QCOMPARE(log.entries.size(), 1);
    QCOMPARE(int(log.entries[0].type), int(QEvent::Wheel));
    // The wheel position is rounded to the nearest whole pixel, not truncated: 10.6 becomes 11 and
    // 20.4 becomes 20.
    QCOMPARE(log.entries[0].position, QPointF(11, 20));
    QCOMPARE(log.entries[0].angleDelta, QPoint(0, -120));
    QCOMPARE(log.entries[0].buttons, Qt::MouseButtons(Qt::LeftButton));
    QCOMPARE(log.entries[0].modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
}

void TestCustomPlotItem::withoutAPlotNothingHappens()
{
    CustomPlotItem item;
    item.setSize(QSizeF(50, 20));
    QImage image(50, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    // With no plot set, painting draws nothing, so the centre pixel keeps alpha 0.
    QCOMPARE(image.pixelColor(25, 10).alpha(), 0);

    // A plot that goes away before the item is forgotten, not used.
    auto graph = std::make_unique<TrafficGraph>();
    item.setCustomPlot(graph->plot());
    // Destroying the TrafficGraph destroys its plot while the item still points at it.
    graph.reset();
    QCOMPARE(item.customPlot(), nullptr);
    // The press, the resize and the paint would each reach the plot if the item still held it; the
    // test passes as long as each call returns.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &press);
    item.setWidth(60);
    QPainter again(&image);
    item.paint(&again);
}

QTEST_MAIN(TestCustomPlotItem)
#include "tst_customplotitem.moc"
