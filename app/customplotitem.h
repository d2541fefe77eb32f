// SPDX-License-Identifier: GPL-3.0-or-later
// CustomPlotItem: a QML item that paints an off-screen QCustomPlot and hands it the pointer events.
#pragma once

#include <QPointer>
#include <QQuickPaintedItem>

// Complete, for the property of type QCustomPlot* that QML reads and writes.
#include <qcustomplot.h>

class QMouseEvent;
class QWheelEvent;

// The plot is not owned: the facade keeps it while pages with this item come and go. The
// item keeps the plot's geometry at its own size, repaints after every replot of the plot,
// and paints it by rendering it to a pixmap of the item's size. Mouse and wheel events are
// posted to the plot as copies, to be handled from the event loop.
class CustomPlotItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QCustomPlot *customPlot READ customPlot WRITE setCustomPlot)
public:
    explicit CustomPlotItem(QQuickItem *parent = nullptr);

    QCustomPlot *customPlot() const { return m_plot; }
    void paint(QPainter *painter) override;

public slots:
    // Follows `plot` from now on (nullptr: none).
    void setCustomPlot(QCustomPlot *plot);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private slots:
    void onCustomReplot();
    void updateCustomPlotSize();

private:
    void routeMouseEvent(QMouseEvent *event);

    QPointer<QCustomPlot> m_plot;
};
