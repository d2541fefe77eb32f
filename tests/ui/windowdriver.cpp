// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the program's window as a user does: finds its controls by name, clicks and types.
#include "tests/ui/windowdriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

namespace {

// Every item under `root` in the visual tree, with every QObject child on the way (popups
// are objects, not items, and keep their content in the overlay).
void collect(QObject *object, QList<QObject *> &out, QSet<QObject *> &seen)
{
    // The seen set stops an object from being listed twice when it is both a child item and a
    // QObject child.
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    out.append(object);
    if (auto *item = qobject_cast<QQuickItem *>(object))
        for (QQuickItem *child : item->childItems())
            collect(child, out, seen);
    for (QObject *child : object->children())
        collect(child, out, seen);
}

// Visible, not transparent, and with its centre inside the window (a page that a transition
// left beside the window is not shown).
bool isShown(const QQuickItem *item)
{
    if (!item || !item->isVisible() || item->opacity() <= 0 || item->width() <= 0 || item->height() <= 0)
        return false;
    // Any ancestor with zero opacity hides the item even if its own opacity is positive.
    for (const QQuickItem *up = item; up; up = up->parentItem())
        if (up->opacity() <= 0)
            return false;
    // The centre in scene coordinates must lie inside the window. A 100-wide item at scene x 700
    // has its centre at 750, which is outside a 640-wide window.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QQuickWindow *window = item->window();
    return window && centre.x() >= 0 && centre.y() >= 0 && centre.x() < window->width() && centre.y() < window->height();
}

} // namespace

WindowDriver::WindowDriver(QQuickWindow *window)
    : m_window(window)
{
}

bool WindowDriver::modalPopupShown() const
{
    QList<QObject *> all;
    QSet<QObject *> seen;
    // Both the window and its content item are searched, because popups hang off the window as
    // objects.
    collect(m_window, all, seen);
    collect(m_window->contentItem(), all, seen);
    for (QObject *object : qAsConst(all))
        if (object->inherits("QQuickPopup") && object->property("modal").toBool()
            && object->property("visible").toBool())
            return true;
    return false;
}

// Items inside the overlay, such as a dialog's own buttons, can be clicked while a modal popup is
// shown.
bool WindowDriver::inOverlay(const QQuickItem *item)
{
    for (const QQuickItem *up = item; up; up = up->parentItem())
        if (up->inherits("QQuickOverlay"))
            return true;
    return false;
}

// True while any StackView under the content item is in a transition.
bool WindowDriver::stackBusy() const
{
    QList<QObject *> all;
    QSet<QObject *> seen;
    collect(m_window->contentItem(), all, seen);
    for (QObject *object : qAsConst(all))
        if (object->inherits("QQuickStackView") && object->property("busy").toBool())
            return true;
    return false;
}

// Every object with the name, in the order collect() found them; hidden pages may reuse names.
QList<QObject *> WindowDriver::candidates(const QString &objectName) const
{
    QList<QObject *> all;
    QSet<QObject *> seen;
    collect(m_window, all, seen);
    collect(m_window->contentItem(), all, seen);
    QList<QObject *> named;
    for (QObject *object : qAsConst(all))
        if (object->objectName() == objectName)
            named.append(object);
    return named;
}

QObject *WindowDriver::object(const QString &objectName) const
{
    const QList<QObject *> named = candidates(objectName);
    return named.isEmpty() ? nullptr : named.first();
}

QQuickItem *WindowDriver::shownItem(const QString &objectName) const
{
    // The first candidate that is actually shown, so a hidden copy with the same name is skipped.
    for (QObject *object : candidates(objectName))
        if (auto *item = qobject_cast<QQuickItem *>(object); isShown(item))
            return item;
    return nullptr;
}

QQuickItem *WindowDriver::item(const QString &objectName, int timeoutMs) const
{
    QQuickItem *found = nullptr;
    // Null when no shown item appears before the timeout or the stack stays busy.
    waitUntil([&] { return !stackBusy() && (found = shownItem(objectName)) != nullptr; }, timeoutMs);
    return found;
}

bool WindowDriver::click(const QString &objectName, int timeoutMs)
{
    QQuickItem *target = nullptr;
    waitUntil([&] {
        target = shownItem(objectName);
        return target && target->isEnabled();
    }, timeoutMs);
    // Checks again after the wait, since the wait may have timed out.
    return target && target->isEnabled() && click(target);
}

bool WindowDriver::click(QQuickItem *item)
{
    // A page stack in a transition takes no clicks, nor does the window behind a modal dialog
    // (until the dialog has gone, closing transition included).
    waitUntil([this, item] { return !stackBusy() && (inOverlay(item) || !modalPopupShown()); }, 5000);
    // Layouts place their items before the next frame: click where the item has come to rest.
    QPoint centre;
    // Counts polls in a row where the centre is unchanged. Three matches take four equal readings
    // about 20 ms apart; after 2000 ms the click goes to the last centre anyway.
    int still = 0;
    waitUntil([&] {
        const QPoint now = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        still = now == centre ? still + 1 : 0;
        centre = now;
        return still >= 3;
    }, 2000);
    // The item may have been hidden while the driver waited.
    if (!isShown(item))
        return false;
    QTest::mouseMove(m_window, centre);
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre);
    // Lets the click's handlers run before returning.
    QCoreApplication::processEvents();
    return true;
}

bool WindowDriver::hover(QQuickItem *item)
{
    if (!isShown(item))
        return false;
    // Hovers at once, without waiting for transitions or layout.
    QTest::mouseMove(m_window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

// QTest types into widgets only; a window gets one press and release per character.
void WindowDriver::type(const QString &text)
{
    // Each character is sent with key code 0, carrying only its text.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(m_window, &press);
        QCoreApplication::sendEvent(m_window, &release);
    }
    QCoreApplication::processEvents();
}

bool WindowDriver::enterText(const QString &objectName, const QString &text)
{
    QQuickItem *field = item(objectName);
    if (!field)
        return false;
    field->forceActiveFocus();
    // Ctrl+A and Backspace clear the field first; success means the field's text now equals the
    // text typed.
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_window, Qt::Key_Backspace);
    type(text);
    return field->property("text").toString() == text;
}

void WindowDriver::key(int key)
{
    QTest::keyClick(m_window, Qt::Key(key));
}

bool WindowDriver::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the first wait, and qWait processes events between polls.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

void WindowDriver::settle(int ms)
{
    QTest::qWait(ms);
}

QImage WindowDriver::grab() const
{
    return m_window->grabWindow();
}

bool WindowDriver::save(const QString &path) const
{
    return grab().save(path);
}

QStringList WindowDriver::shownTexts() const
{
    // Waits up to 5 s for page transitions to end before reading.
    waitUntil([this] { return !stackBusy(); }, 5000);
    QList<QObject *> all;
    QSet<QObject *> seen;
    collect(m_window->contentItem(), all, seen);
    QStringList texts;
    for (QObject *object : qAsConst(all)) {
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!isShown(item))
            continue;
        const QVariant text = item->property("text");
        // Only shown items that have a non-empty text property are listed.
        if (text.isValid() && !text.toString().isEmpty())
            texts.append(text.toString());
    }
    return texts;
}

bool WindowDriver::showsText(const QString &text) const
{
    // The whole text must match one item exactly.
    return shownTexts().contains(text);
}
