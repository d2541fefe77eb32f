// SPDX-License-Identifier: GPL-3.0-or-later
// UserInterface: the facade and the QML engine that shows the main window.
#include "app/userinterface.h"

#include "app/customplotitem.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtQml>

const QUrl UserInterface::kMainWindow(QStringLiteral("qrc:/qml/MainWindow.qml"));

UserInterface::UserInterface(std::unique_ptr<BackEnd> backEnd)
    : m_backEnd(backEnd ? std::move(backEnd) : std::make_unique<BackEnd>())
    , m_engine(std::make_unique<QQmlApplicationEngine>())
{
    registerTypes();
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(),
                     [this](const QList<QQmlError> &warnings) { m_warnings += warnings; });
    m_engine->rootContext()->setContextProperty(QStringLiteral("backend"), m_backEnd.get());
}

UserInterface::~UserInterface()
{
    m_engine.reset();
    m_backEnd.reset();
}

// The facade and the update checker exist once, made by the program; the pages only use
// their enumerations, so QML may not create them.
void UserInterface::registerTypes()
{
    qmlRegisterUncreatableType<BackEnd>("BackEnd", 1, 0, "BackEnd",
                                        QStringLiteral("the program's one BackEnd is the context property \"backend\""));
    qmlRegisterUncreatableType<Update>("Update", 1, 0, "Update",
                                       QStringLiteral("the program's update checker is backend.update"));
    qmlRegisterType<CustomPlotItem>("CustomPlotItem", 1, 0, "CustomPlotItem");
}

bool UserInterface::load(const QUrl &url)
{
    m_engine->load(url);
    return window() != nullptr;
}

QQuickWindow *UserInterface::window() const
{
    const QList<QObject *> roots = m_engine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}
