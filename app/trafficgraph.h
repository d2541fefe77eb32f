// SPDX-License-Identifier: GPL-3.0-or-later
// TrafficGraph: the live graph of bytes sent and received per second over the last minute of sharing.
#pragma once

#include "app/uptime.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QCPAxisTickerFixed;
class QCustomPlot;

// Owns an off-screen QCustomPlot with two filled curves, graph 0 "Envoyé" (bytes sent per
// second) and graph 1 "Reçu" (received), that the home page shows through CustomPlotItem.
//
// The facade feeds it on every tick of the uptime counter with the seconds, whether the
// worker is in its Started state, and a snapshot of the counter's totals. Every even second
// of a started run is a sample: the rates are the totals' growth since the previous sample
// over two seconds (the 32-bit counters may wrap between samples), the new point goes in at
// key seconds / 2 + 30, points older than the one-minute window are dropped, the value axis
// rescales to the data and is split in three bands, and bytesText() gives the top of the
// scale. Odd seconds and ticks outside a started run change nothing.
//
// Needs a QApplication (the plot is a widget, though it is never shown).
class TrafficGraph : public QObject
{
    Q_OBJECT
public:
    explicit TrafficGraph(QObject *parent = nullptr);
    ~TrafficGraph() override;

    // The plot for CustomPlotItem; owned by the graph.
    QCustomPlot *plot() const { return m_plot.get(); }
    // The top of the value scale, such as "12.3 ko/s"; empty before the first sample.
    QString bytesText() const { return m_bytesText; }

    // At the start of a sharing run: forgets the previous totals and every point, then
    // samples at once with the current seconds.
    void reset(quint32 seconds, bool started, const UpTime::Totals &totals);
    // One tick of the uptime counter. Returns whether a point was added.
    bool sample(quint32 seconds, bool started, const UpTime::Totals &totals);

    // v / 1000 "ko" below 1,000,000, else v / 1,000,000 "Mo", with one decimal; "/s" added
    // when `perSecond` is set.
    static QString formatBytes(double value, bool perSecond);

signals:
    void bytesTextChanged();

private:
    void setUp();
    void setBytesText(const QString &text);

    std::unique_ptr<QCustomPlot> m_plot;
    QSharedPointer<QCPAxisTickerFixed> m_ticker;
    UpTime::Totals m_previous;
    QString m_bytesText;
};
