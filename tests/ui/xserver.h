// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual X display (Xvfb) for a test, with a small window manager (openbox) when asked.
#pragma once

#include <QProcess>
#include <QString>
#include <memory>

// Xvfb picks a free display number itself (-displayfd), so parallel runs never collide. The
// window manager is needed where a test wants windows activated and raised: without one,
// nothing on an X display changes the active window. Both end with the object.
class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts the display (1024 x 768, 24 bits); false when it did not come up.
    bool start();
    // Starts openbox on the display and waits until it manages it; false on failure.
    bool startWindowManager();
    // ":N", once started.
    QString display() const { return m_display; }
    // Sets DISPLAY (and the xcb platform) for this process, for a QGuiApplication made after.
    void exportToEnvironment() const;
    // A process environment with DISPLAY set, for commands run against the display.
    QProcessEnvironment environment() const;

    // Runs an X command line tool (xdotool, xprop) against the display; its standard output,
    // or empty on failure.
    QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 10000) const;

private:
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_display;
};
