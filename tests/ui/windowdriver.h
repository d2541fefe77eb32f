// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the program's window as a user does: finds its controls by name, clicks and types.
#pragma once

#include <QImage>
#include <QString>
#include <QVariant>
#include <functional>

class QObject;
class QQuickItem;
class QQuickWindow;

// Controls are found by their objectName among the window's items (pages, the overlay with
// its dialogs and menus) and among the objects the QML documents made (dialogs). A click is
// a real mouse press and release at the control's centre, delivered to the window like one
// from the display; typing sends key presses to the item with the focus. Each wait runs the
// event loop, so the program goes on working meanwhile.
class WindowDriver
{
public:
    explicit WindowDriver(QQuickWindow *window);

    QQuickWindow *window() const { return m_window; }

    // The first shown item of that name, waiting up to timeoutMs for one (and for the page
    // stack to end its transition); null if none came.
    QQuickItem *item(const QString &objectName, int timeoutMs = 5000) const;
    // Any object of that name (a dialog, say), shown or not; null if there is none.
    QObject *object(const QString &objectName) const;
    // An item of that name that is shown, at once; null if none.
    QQuickItem *shownItem(const QString &objectName) const;

    // Clicks the centre of the shown, enabled item of that name (waiting for it). False when
    // there was none to click.
    bool click(const QString &objectName, int timeoutMs = 5000);
    bool click(QQuickItem *item);
    // Moves the mouse over the item's centre (a hover shows its tool tip).
    bool hover(QQuickItem *item);

    // Types text into the item that has the active focus.
    void type(const QString &text);
    // Gives the item of that name the active focus and replaces its text with `text`.
    bool enterText(const QString &objectName, const QString &text);
    // Presses one key (Qt::Key_Return, Qt::Key_Escape...).
    void key(int key);

    // Runs the event loop until `condition` holds; false when it did not within timeoutMs.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
    // Lets animations and transitions end.
    static void settle(int ms = 700);

    // What the window shows now.
    QImage grab() const;
    bool save(const QString &path) const;

    // Every shown item's text (Label, Text, buttons), once the page stack is at rest.
    QStringList shownTexts() const;
    // Whether some shown item shows exactly `text`.
    bool showsText(const QString &text) const;

    // Whether a page stack is in a transition.
    bool stackBusy() const;
    // Whether a modal dialog shows, or is still closing.
    bool modalPopupShown() const;
    // Whether the item belongs to a dialog or menu (they live in the window's overlay).
    static bool inOverlay(const QQuickItem *item);

private:
    QList<QObject *> candidates(const QString &objectName) const;

    QQuickWindow *m_window;
};
