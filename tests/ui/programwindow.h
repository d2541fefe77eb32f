// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own window, made in the test's process exactly as the program makes it.
#pragma once

#include "app/userinterface.h"
#include "tests/ui/windowdriver.h"

#include <memory>

// UserInterface with its facade (the program's own unless one is given) and a driver for
// its window. open() loads the window and waits until it is shown.
class ProgramWindow
{
public:
    explicit ProgramWindow(std::unique_ptr<BackEnd> backEnd = nullptr);
    ~ProgramWindow();

    // Loads the main window and waits for it to be shown and active; false when it did not
    // come.
    bool open();

    BackEnd *backEnd() const { return m_ui->backEnd(); }
    UserInterface &ui() { return *m_ui; }
    WindowDriver &driver() { return *m_driver; }

    // The page on top of the stack ("homePage", "portPage"...), by object name.
    QString currentPage() const;
    // Pushes a page of the resources ("PortPage.qml") as the pages themselves do.
    void push(const QString &page);
    // Back to the home page.
    void popToHome();
    // Evaluates a script in the window's document (its ids are in scope); a failure is
    // printed as a warning, which the tests count.
    QVariant evaluate(const QString &expression);
    // Calls a function of the window's root object (showMessage...).
    QVariant call(const char *function, const QVariantList &arguments = {});
    // An object property of the window (an alias such as "updateDialog").
    QObject *windowObject(const char *property) const;

private:
    std::unique_ptr<UserInterface> m_ui;
    std::unique_ptr<WindowDriver> m_driver;
};
