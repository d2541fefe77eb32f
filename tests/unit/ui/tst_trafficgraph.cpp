// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic graph: its set-up, the two-second sample (rates, wrap, window, scale, text) and the bytes formatter.
#include "app/trafficgraph.h"

#include <QSignalSpy>
#include <QtTest>

#include <qcustomplot.h>

// Each slot builds its own TrafficGraph; every test except setUp and formatBytes starts a run with
// reset before calling sample.
class TestTrafficGraph : public QObject
{
    Q_OBJECT

private slots:
    void setUp();
    void formatBytes_data();
    void formatBytes();
    void firstSampleAtStartSitsOnTheRightEdge();
    void ratesAreTheGrowthOverTwoSeconds_data();
    void ratesAreTheGrowthOverTwoSeconds();
    void oddSecondsAndStoppedRunsDrawNothing_data();
    void oddSecondsAndStoppedRunsDrawNothing();
    void windowKeepsTheLastMinute();
    void scaleAndTextFollowTheHighestRate();
    void resetForgetsTheEarlierRun();
};

namespace {

UpTime::Totals totals(quint32 sentBytes, quint32 receivedBytes)
{
    UpTime::Totals t;
    t.sentBytes = sentBytes;
    t.receivedBytes = receivedBytes;
    // Packet counts are derived from bytes only so that they are not zero; the tests check bytes
    // only.
    t.sentPackets = sentBytes / 100;
    t.receivedPackets = receivedBytes / 100;
    return t;
}

QList<QPointF> points(const TrafficGraph &graph, int index)
{
    QList<QPointF> list;
    // QCustomPlot keeps a graph's data sorted by key, so the list runs from the oldest point to
    // the newest.
    const auto data = graph.plot()->graph(index)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        list.append(QPointF(it->key, it->value));
    return list;
}

double tickStep(const TrafficGraph &graph)
{
    // The cast relies on the graph having installed a fixed-step ticker on the y axis.
    return graph.plot()->yAxis->ticker().staticCast<QCPAxisTickerFixed>()->tickStep();
}

} // namespace

void TestTrafficGraph::setUp()
{
    TrafficGraph graph;
    QCustomPlot *plot = graph.plot();
    QVERIFY(plot);
    // The plot is never shown as a widget; it is painted through CustomPlotItem.
    QVERIFY(!plot->isVisible());
    QCOMPARE(plot->graphCount(), 2);
    const struct {
        QString name;
        QColor pen;
        QColor fill;
    } expected[] = {{QStringLiteral("Envoyé"), QColor(0xe9, 0x1e, 0x63), QColor(0xe9, 0x1e, 0x63, 0x55)},
                    {QStringLiteral("Reçu"), QColor(0x48, 0x55, 0x63), QColor(0x48, 0x55, 0x63, 0x55)}};
    for (int i = 0; i < 2; ++i) {
        QCPGraph *curve = plot->graph(i);
        QCOMPARE(curve->name(), expected[i].name);
        QCOMPARE(curve->pen().color(), expected[i].pen);
        QCOMPARE(curve->pen().widthF(), 2.0);
        QCOMPARE(curve->brush().color(), expected[i].fill);
        QCOMPARE(curve->brush().style(), Qt::SolidPattern);
        QCOMPARE(curve->layer()->name(), QStringLiteral("Graphs"));
    }
    // The curves' layer lies directly above the main layer, under the axes.
    QCOMPARE(plot->layer(QStringLiteral("Graphs"))->index(), plot->layer(QStringLiteral("main"))->index() + 1);

    QVERIFY(!plot->xAxis->visible());
    QVERIFY(!plot->yAxis->ticks() && !plot->yAxis->subTicks() && !plot->yAxis->tickLabels());
    QCOMPARE(plot->yAxis->basePen().style(), Qt::NoPen);
    QCOMPARE(plot->yAxis->grid()->pen().color(), QColor(0xf3, 0xf3, 0xf3));
    QCOMPARE(tickStep(graph), 1.0);
    // Automatic margins are off, so only the fixed two-pixel margins at the top and bottom are
    // kept.
    QCOMPARE(plot->axisRect()->autoMargins(), QCP::MarginSides(QCP::msNone));
    QCOMPARE(plot->axisRect()->margins(), QMargins(0, 2, 0, 2));
    // No background: the page shows through wherever nothing is drawn.
    QCOMPARE(plot->toPixmap(60, 20).toImage().pixelColor(0, 0).alpha(), 0);
    // The text stays empty until the first reset.
    QCOMPARE(graph.bytesText(), QString());
}

void TestTrafficGraph::formatBytes_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("perSecond");
    QTest::addColumn<QString>("text");
    // Values are divided by 1000, not 1024, and shown with one decimal: below 1,000,000 in ko, so
    // 999,999 gives "1000.0 ko/s"; from 1,000,000 in Mo; "/s" is added only when perSecond is
    // true.
    QTest::newRow("12,345") << 12345.0 << true << QStringLiteral("12.3 ko/s");
    QTest::newRow("999,999 stays in ko") << 999999.0 << true << QStringLiteral("1000.0 ko/s");
    QTest::newRow("1,000,000 is in Mo") << 1000000.0 << true << QStringLiteral("1.0 Mo/s");
    QTest::newRow("2,500,000") << 2500000.0 << true << QStringLiteral("2.5 Mo/s");
    QTest::newRow("40") << 40.0 << true << QStringLiteral("0.0 ko/s");
    QTest::newRow("0") << 0.0 << true << QStringLiteral("0.0 ko/s");
    QTest::newRow("fraction") << 2.5 << true << QStringLiteral("0.0 ko/s");
    QTest::newRow("4 GB") << 4294967295.0 << true << QStringLiteral("4295.0 Mo/s");
    QTest::newRow("without per second") << 12345.0 << false << QStringLiteral("12.3 ko");
    QTest::newRow("Mo without per second") << 1500000.0 << false << QStringLiteral("1.5 Mo");
}

void TestTrafficGraph::formatBytes()
{
    QFETCH(double, value);
    QFETCH(bool, perSecond);
    QFETCH(QString, text);
    QCOMPARE(TrafficGraph::formatBytes(value, perSecond), text);
}

void TestTrafficGraph::firstSampleAtStartSitsOnTheRightEdge()
{
    TrafficGraph graph;
    QSignalSpy replots(graph.plot(), &QCustomPlot::afterReplot);
    graph.reset(0, true, totals(0, 0));
    // A point's key is seconds / 2 + 30, so reset at second 0 places the first point at 30, the
    // right edge of the 0 to 30 range.
    QCOMPARE(points(graph, 0), (QList<QPointF>{{30, 0}}));
    QCOMPARE(points(graph, 1), (QList<QPointF>{{30, 0}}));
    QCOMPARE(graph.plot()->xAxis->range(), QCPRange(0, 30));
    QCOMPARE(graph.plot()->yAxis->range().lower, 0.0);
    // reset replots exactly once.
    QCOMPARE(replots.count(), 1);
}

void TestTrafficGraph::ratesAreTheGrowthOverTwoSeconds_data()
{
    QTest::addColumn<quint32>("sentBefore");
    QTest::addColumn<quint32>("sentAfter");
    QTest::addColumn<quint32>("receivedBefore");
    QTest::addColumn<quint32>("receivedAfter");
    QTest::addColumn<double>("sentRate");
    QTest::addColumn<double>("receivedRate");
    QTest::newRow("steady") << 1000u << 3000u << 500u << 10500u << 1000.0 << 5000.0;
    // The rate is the two-second growth divided by two, rounded down: 3 bytes give 1, and 1 byte
    // gives 0.
    QTest::newRow("odd growth rounds down") << 0u << 3u << 0u << 1u << 1.0 << 0.0;
    // The growth is taken modulo 2^32: from 4294967000 to 296 is 592 bytes, so 296 per second.
    QTest::newRow("sent counter wrapped") << 4294967000u << 296u << 0u << 0u << 296.0 << 0.0;
    QTest::newRow("received counter wrapped") << 0u << 0u << 4294967295u << 1u << 0.0 << 1.0;
    QTest::newRow("no traffic") << 77u << 77u << 88u << 88u << 0.0 << 0.0;
    // The largest growth, 4294967295, gives 2147483647 once halved and rounded down; received
    // going from 1 to 0 wraps to the same growth.
    QTest::newRow("largest growth") << 0u << 4294967295u << 1u << 0u << 2147483647.0 << 2147483647.0;
}

void TestTrafficGraph::ratesAreTheGrowthOverTwoSeconds()
{
    QFETCH(quint32, sentBefore);
    QFETCH(quint32, sentAfter);
    QFETCH(quint32, receivedBefore);
    QFETCH(quint32, receivedAfter);
    QFETCH(double, sentRate);
    QFETCH(double, receivedRate);

    TrafficGraph graph;
    graph.reset(100, true, totals(0, 0));
    QVERIFY(graph.sample(102, true, totals(sentBefore, receivedBefore)));
    QVERIFY(graph.sample(104, true, totals(sentAfter, receivedAfter)));
    // The sample at second 104 gets key 104 / 2 + 30 = 82, and its rate comes from the totals
    // given at 102.
    QCOMPARE(points(graph, 0).last(), QPointF(82, sentRate));
    QCOMPARE(points(graph, 1).last(), QPointF(82, receivedRate));
}

void TestTrafficGraph::oddSecondsAndStoppedRunsDrawNothing_data()
{
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<bool>("started");
    // Samples at odd seconds are ignored, as is any sample once the run is no longer started, even
    // at an even second.
    QTest::newRow("odd second") << 13u << true;
    QTest::newRow("last odd second") << 4294967295u << true;
    QTest::newRow("even second after the run left Started") << 14u << false;
    QTest::newRow("odd second after the run left Started") << 15u << false;
}

void TestTrafficGraph::oddSecondsAndStoppedRunsDrawNothing()
{
    QFETCH(quint32, seconds);
    QFETCH(bool, started);

    TrafficGraph graph;
    graph.reset(10, true, totals(0, 0));
    QVERIFY(graph.sample(12, true, totals(50000, 20000)));
    const QList<QPointF> sentBefore = points(graph, 0);
    const QCPRange keysBefore = graph.plot()->xAxis->range();
    const QString textBefore = graph.bytesText();
    QSignalSpy textChanges(&graph, &TrafficGraph::bytesTextChanged);
    QSignalSpy replots(graph.plot(), &QCustomPlot::afterReplot);

    // An ignored sample returns false and changes nothing: no point, range, text, signal or
    // replot.
    QVERIFY(!graph.sample(seconds, started, totals(9000000, 9000000)));
    QCOMPARE(points(graph, 0), sentBefore);
    QCOMPARE(graph.plot()->xAxis->range(), keysBefore);
    QCOMPARE(graph.bytesText(), textBefore);
    QCOMPARE(textChanges.count(), 0);
    QCOMPARE(replots.count(), 0);

    // The totals of an ignored tick are not the base of the next rates.
    QVERIFY(graph.sample(16, true, totals(50000 + 2000, 20000 + 4000)));
    // The rate is still halved, although four seconds passed since the sample at 12: 2000 sent
    // bytes give 1000, at key 16 / 2 + 30 = 38.
    QCOMPARE(points(graph, 0).last(), QPointF(38, 1000));
    QCOMPARE(points(graph, 1).last(), QPointF(38, 2000));
}

void TestTrafficGraph::windowKeepsTheLastMinute()
{
    TrafficGraph graph;
    graph.reset(0, true, totals(0, 0));
    quint32 sent = 0;
    for (quint32 s = 2; s <= 200; s += 2) {
        // The growth at second s is 1000 * s, so each rate is 500 * s; the running total at 200 is
        // 10,100,000, well inside 32 bits.
        sent += 1000 * s; // a different rate at every sample
        QVERIFY(graph.sample(s, true, totals(sent, sent / 2)));
        for (int index : {0, 1}) {
            const QList<QPointF> list = points(graph, index);
            QVERIFY(list.size() <= 31);
            // The point from reset stays until s / 2 passes 30; from then on the oldest point's
            // key is s / 2, so at most 31 points remain.
            QCOMPARE(list.first().x(), qMax(30.0, double(s / 2)));
            QCOMPARE(list.last().x(), double(s / 2 + 30));
        }
        QCOMPARE(graph.plot()->xAxis->range(), QCPRange(s / 2, s / 2 + 30));
    }
    QCOMPARE(points(graph, 0).size(), 31);
    // The newest point is the rate of the last two seconds: 1000 * 200 / 2.
    QCOMPARE(points(graph, 0).last().y(), 100000.0);
}

void TestTrafficGraph::scaleAndTextFollowTheHighestRate()
{
    TrafficGraph graph;
    QSignalSpy textChanges(&graph, &TrafficGraph::bytesTextChanged);
    graph.reset(0, true, totals(0, 0));
    // reset itself announces the text once.
    QCOMPARE(textChanges.count(), 1);

    // 24,690 bytes received over two seconds: the top of the scale is 12,345 per second.
    QVERIFY(graph.sample(2, true, totals(2000, 24690)));
    const double top = graph.plot()->yAxis->range().upper;
    QCOMPARE(top, 12345.0);
    QCOMPARE(graph.plot()->yAxis->range().lower, 0.0);
    // The fixed tick step is a third of the top, giving three grid bands.
    QCOMPARE(tickStep(graph), top / 3);
    QCOMPARE(graph.bytesText(), QStringLiteral("12.3 ko/s"));
    QCOMPARE(textChanges.count(), 2);

    // The same top again: the text does not change and is not announced again.
    QVERIFY(graph.sample(4, true, totals(2000, 49380)));
    QCOMPARE(graph.bytesText(), QStringLiteral("12.3 ko/s"));
    QCOMPARE(textChanges.count(), 2);

    // Sending 5,000,000 bytes in two seconds lifts the scale to 2.5 Mo/s.
    QVERIFY(graph.sample(6, true, totals(5002000, 49380)));
    QCOMPARE(graph.plot()->yAxis->range().upper, 2500000.0);
    QCOMPARE(tickStep(graph), 2500000.0 / 3);
    QCOMPARE(graph.bytesText(), QStringLiteral("2.5 Mo/s"));
    QCOMPARE(textChanges.count(), 3);
}

void TestTrafficGraph::resetForgetsTheEarlierRun()
{
    TrafficGraph graph;
    graph.reset(0, true, totals(0, 0));
    for (quint32 s = 2; s <= 20; s += 2)
        graph.sample(s, true, totals(s * 1000, s * 3000));
    // Eleven points: the one placed by reset plus one for each of the ten samples.
    QCOMPARE(points(graph, 0).size(), 11);

    // A new run: the counter starts again from zero seconds and zero bytes, at an odd
    // second of the worker's start the reset only clears.
    graph.reset(1, true, totals(0, 0));
    QVERIFY(points(graph, 0).isEmpty());
    QVERIFY(points(graph, 1).isEmpty());
    // The rates of the new run count from zero, not from the earlier run's totals.
    QVERIFY(graph.sample(2, true, totals(800, 400)));
    // The first sample of the new run lands at key 2 / 2 + 30 = 31, and its rates are 800 / 2 and
    // 400 / 2.
    QCOMPARE(points(graph, 0), (QList<QPointF>{{31, 400}}));
    QCOMPARE(points(graph, 1), (QList<QPointF>{{31, 200}}));
}

// QTEST_MAIN creates a GUI application, which the plot needs in order to render.
QTEST_MAIN(TestTrafficGraph)
#include "tst_trafficgraph.moc"
