// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own window, made in the test's process exactly as the program makes it.
#include "tests/ui/programwindow.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The back end is handed to UserInterface; when it is null, the program's own facade is used.
ProgramWindow::ProgramWindow(std::unique_ptr<BackEnd> backEnd)
    : m_ui(std::make_unique<UserInterface>(std::move(backEnd)))
{
}

ProgramWindow::~ProgramWindow()
{
    // The driver holds the UI's window, so it is destroyed before the UI.
    m_driver.reset();
    m_ui.reset();
}

bool ProgramWindow::open()
{
    if (!m_ui->load())
        return false;
    // The driver can only be made once loading has produced the window.
    m_driver = std::make_unique<WindowDriver>(m_ui->window());
    // Keys go to the active window only (shortcuts, a dialog's Escape).
    m_ui->window()->requestActivate();
    // Waits up to 10 s for the window to be exposed and then up to 10 s for it to become active.
    return QTest::qWaitForWindowExposed(m_ui->window(), 10000) && QTest::qWaitForWindowActive(m_ui->window(), 10000);
}

QObject *ProgramWindow::windowObject(const char *property) const
{
    return m_ui->window()->property(property).value<QObject *>();
}

QString ProgramWindow::currentPage() const
{
    QObject *stack = windowObject("stackView");
    auto *page = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    return page ? page->objectName() : QString();
}

QVariant ProgramWindow::evaluate(const QString &expression)
{
    // The window's QML context supplies the ids, and the window is the scope object.
    QQmlExpression script(qmlContext(m_ui->window()), m_ui->window(), expression);
    const QVariant result = script.evaluate();
    if (script.hasError())
        qWarning("%s", qPrintable(script.error().toString()));
    return result;
}

void ProgramWindow::push(const QString &page)
{
    // The page is looked up under qrc:/qml/.
    evaluate(QStringLiteral("stackView.push(\"qrc:/qml/%1\")").arg(page));
}

void ProgramWindow::popToHome()
{
    evaluate(QStringLiteral("stackView.pop(null)"));
}

QVariant ProgramWindow::call(const char *function, const QVariantList &arguments)
{
    QVariant result;
    // Up to six arguments are passed; empty slots stay default and anything past six is dropped.
    QGenericArgument args[6];
    for (int i = 0; i < arguments.size() && i < 6; ++i)
        args[i] = Q_ARG(QVariant, arguments.at(i));
    QMetaObject::invokeMethod(m_ui->window(), function, Q_RETURN_ARG(QVariant, result), args[0], args[1], args[2],
                              args[3], args[4], args[5]);
    return result;
}
