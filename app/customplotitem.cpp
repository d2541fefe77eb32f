// SPDX-License-Identifier: GPL-3.0-or-later
// CustomPlotItem: a QML item that paints an off-screen QCustomPlot and hands it the pointer events.
#include "app/customplotitem.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <qcustomplot.h>

CustomPlotItem::CustomPlotItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // A painted item without content is never asked to paint.
    setFlag(QQuickItem::ItemHasContents, true);
    // A QQuickItem that accepts no buttons receives no press, move or release events.
    setAcceptedMouseButtons(Qt::AllButtons);
    connect(this, &QQuickItem::widthChanged, this, &CustomPlotItem::updateCustomPlotSize);
    connect(this, &QQuickItem::heightChanged, this, &CustomPlotItem::updateCustomPlotSize);
}

void CustomPlotItem::setCustomPlot(QCustomPlot *plot)
{
    // Dropping the old plot's connection keeps its replots from repainting this item.
    if (m_plot)
        disconnect(m_plot, &QCustomPlot::afterReplot, this, &CustomPlotItem::onCustomReplot);
    m_plot = plot;
    if (m_plot)
        connect(m_plot, &QCustomPlot::afterReplot, this, &CustomPlotItem::onCustomReplot);
    // A new plot takes on the item's current size at once.
    updateCustomPlotSize();
}

void CustomPlotItem::paint(QPainter *painter)
{
    if (!m_plot)
        return;
    // Rendered anew on each paint at scale 1; int() truncates, e.g. a width of 100.7 gives a
    // 100-pixel image.
    const QPixmap picture = m_plot->toPixmap(int(width()), int(height()), 1.0);
    painter->drawPixmap(QPoint(0, 0), picture);
}

void CustomPlotItem::onCustomReplot()
{
    // update() only schedules a paint; paint then renders the plot.
    update();
}

void CustomPlotItem::updateCustomPlotSize()
{
    if (!m_plot)
        return;
    // Both geometry and viewport follow the item, starting at the origin so item-local event
    // positions match plot positions.
    const QRect area(0, 0, int(width()), int(height()));
    m_plot->setGeometry(area);
    m_plot->setViewport(area);
}

void CustomPlotItem::routeMouseEvent(QMouseEvent *event)
{
    if (!m_plot)
        return;
    // A new event is posted because the original belongs to Qt and is gone once the handler
    // returns; postEvent takes ownership of the copy.
    QCoreApplication::postEvent(m_plot, new QMouseEvent(event->type(), event->localPos(), event->button(),
                                                        event->buttons(), event->modifiers()));
}

void CustomPlotItem::mousePressEvent(QMouseEvent *event)
{
    routeMouseEvent(event);
}

void CustomPlotItem::mouseMoveEvent(QMouseEvent *event)
{
    routeMouseEvent(event);
}

void CustomPlotItem::mouseReleaseEvent(QMouseEvent *event)
{
    routeMouseEvent(event);
}

void CustomPlotItem::mouseDoubleClickEvent(QMouseEvent *event)
{
    routeMouseEvent(event);
}

void CustomPlotItem::wheelEvent(QWheelEvent *event)
{
    if (!m_plot)
        return;
    // The position is rounded to whole points; the rest is copied unchanged.
    QCoreApplication::postEvent(m_plot, new QWheelEvent(QPointF(event->position().toPoint()), event->globalPosition(),
                                                        event->pixelDelta(), event->angleDelta(), event->buttons(),
                                                        event->modifiers(), event->phase(), event->inverted()));
}
