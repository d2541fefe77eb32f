// SPDX-License-Identifier: GPL-3.0-or-later
// TrafficGraph: the live graph of bytes sent and received per second over the last minute of sharing.
#include "app/trafficgraph.h"

#include <qcustomplot.h>

namespace {

constexpr int kSentGraph = 0;
constexpr int kReceivedGraph = 1;
constexpr quint32 kSampleSeconds = 2;
constexpr double kWindowKeys = 30; // keys are samples: 30 of them make a minute
constexpr int kBands = 3;

void setUpGraph(QCPGraph *graph, const QString &name, const char *colour, const char *fill)
{
    graph->setLayer(QStringLiteral("Graphs"));
    graph->setName(name);
    graph->setPen(QPen(QColor(QLatin1String(colour)), 2));
    graph->setBrush(QBrush(QColor(QLatin1String(fill))));
}

} // namespace

TrafficGraph::TrafficGraph(QObject *parent)
    : QObject(parent)
    , m_plot(std::make_unique<QCustomPlot>())
    , m_ticker(new QCPAxisTickerFixed)
{
    setUp();
}

TrafficGraph::~TrafficGraph() = default;

void TrafficGraph::setUp()
{
    m_plot->xAxis->setVisible(false);

    QCPAxis *values = m_plot->yAxis;
    m_ticker->setTickStep(1.0);
    values->setTicker(m_ticker);
    values->setTicks(false);
    values->setSubTicks(false);
    values->setTickLabels(false);
    values->setBasePen(Qt::NoPen);
    values->grid()->setPen(QPen(QColor(QStringLiteral("#f3f3f3")), 1));

    m_plot->addLayer(QStringLiteral("Graphs"), m_plot->currentLayer(), QCustomPlot::limAbove);
    // The colours are #AARRGGBB: the pen colour at alpha 0x55 fills under each curve.
    setUpGraph(m_plot->addGraph(), QStringLiteral("Envoyé"), "#e91e63", "#55e91e63");
    setUpGraph(m_plot->addGraph(), QStringLiteral("Reçu"), "#485563", "#55485563");

    m_plot->axisRect()->setAutoMargins(QCP::msNone);
    m_plot->axisRect()->setMargins(QMargins(0, 2, 0, 2));
    m_plot->setBackground(Qt::NoBrush);
}

void TrafficGraph::reset(quint32 seconds, bool started, const UpTime::Totals &totals)
{
    m_previous = UpTime::Totals();
    m_plot->graph(kSentGraph)->data()->clear();
    m_plot->graph(kReceivedGraph)->data()->clear();
    sample(seconds, started, totals);
}

bool TrafficGraph::sample(quint32 seconds, bool started, const UpTime::Totals &totals)
{
    if (!started || seconds % kSampleSeconds != 0)
        return false;

    // Unsigned subtraction: a counter that wrapped since the last sample still gives its growth.
    const quint32 sentRate = quint32(totals.sentBytes - m_previous.sentBytes) / kSampleSeconds;
    const quint32 receivedRate = quint32(totals.receivedBytes - m_previous.receivedBytes) / kSampleSeconds;
    const double first = seconds / kSampleSeconds;
    const double key = first + kWindowKeys;

    for (int graph : {kSentGraph, kReceivedGraph}) {
        m_plot->graph(graph)->addData(key, graph == kSentGraph ? sentRate : receivedRate);
        m_plot->graph(graph)->data()->removeBefore(first);
    }
    m_plot->rescaleAxes(false);
    const double top = m_plot->yAxis->range().upper;
    m_plot->xAxis->setRange(first, key);
    // The ticker refuses a step that is not above zero (and says so); keep the old one then.
    if (top / kBands > 0)
        m_ticker->setTickStep(top / kBands);
    m_plot->yAxis->setRangeLower(0);

    setBytesText(formatBytes(top, true));
    m_plot->replot(QCustomPlot::rpRefreshHint);
    m_previous = totals;
    return true;
}

QString TrafficGraph::formatBytes(double value, bool perSecond)
{
    const bool mega = value >= 1000000;
    const QString text = QStringLiteral("%1 %2")
                             .arg(value / (mega ? 1000000 : 1000), 0, 'f', 1)
                             .arg(mega ? QStringLiteral("Mo") : QStringLiteral("ko"));
    return perSecond ? text + QStringLiteral("/s") : text;
}

void TrafficGraph::setBytesText(const QString &text)
{
    if (text == m_bytesText)
        return;
    m_bytesText = text;
    emit bytesTextChanged();
}
