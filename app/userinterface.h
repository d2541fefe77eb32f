// SPDX-License-Identifier: GPL-3.0-or-later
// UserInterface: the facade and the QML engine that shows the main window.
#pragma once

#include "app/backend.h"

#include <QList>
#include <QQmlError>
#include <QUrl>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

// Registers the QML types the pages import (BackEnd, Update and CustomPlotItem, each in a
// module of its name, version 1.0), publishes the facade as the context property "backend"
// and loads the main window. The program makes one; tests and tools make one too, so that
// they show exactly the program's window. The engine goes before the facade.
class UserInterface
{
public:
    static const QUrl kMainWindow; // qrc:/qml/MainWindow.qml

    // With no facade given, the program's own is made (its worker thread starts here).
    explicit UserInterface(std::unique_ptr<BackEnd> backEnd = nullptr);
    ~UserInterface();
    UserInterface(const UserInterface &) = delete;
    UserInterface &operator=(const UserInterface &) = delete;

    static void registerTypes();

    // Loads the main window; false when it could not be made.
    bool load(const QUrl &url = kMainWindow);

    BackEnd *backEnd() const { return m_backEnd.get(); }
    QQmlApplicationEngine *engine() const { return m_engine.get(); }
    // The main window once loaded, else null.
    QQuickWindow *window() const;
    // Every warning the engine reported since it was made (loading, bindings, scripts).
    const QList<QQmlError> &warnings() const { return m_warnings; }

private:
    std::unique_ptr<BackEnd> m_backEnd;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QList<QQmlError> m_warnings;
};
