// SPDX-License-Identifier: GPL-3.0-or-later
// Records every warning the QML engine and Qt Quick print, so a test can fail on any.
#include "tests/ui/qmlwarnings.h"

#include <QMutex>
#include <QtGlobal>

namespace {

QMutex g_mutex;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// A warning of the window: from a document or script of the resources, or from the QML and
// Qt Quick categories.
bool fromTheWindow(const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    return message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml"))
        || category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"))
        || category.startsWith(QLatin1String("qt.quick")) || message.startsWith(QLatin1String("QML "));
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && fromTheWindow(context, message)) {
        QMutexLocker lock(&g_mutex);
        g_warnings.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

void QmlWarnings::install()
{
    g_previous = qInstallMessageHandler(handler);
}

QStringList QmlWarnings::take()
{
    QMutexLocker lock(&g_mutex);
    QStringList taken;
    taken.swap(g_warnings);
    return taken;
}
