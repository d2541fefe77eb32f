// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual X display (Xvfb) for a test, with a small window manager (openbox) when asked.
#include "tests/ui/xserver.h"

#include <QDeadlineTimer>
#include <QThread>

// Nothing to set up: the processes are made only by start() and startWindowManager(), so a
// destroyed object that was never started has nothing to end.
XServer::XServer() = default;

XServer::~XServer()
{
    // The window manager is stopped before Xvfb, in the list's order, so it does not outlive its
    // display; a process never made or already ended is skipped. Each gets a terminate, 5 s to
    // end, then a kill and 2 s more.
    for (auto *process : {m_windowManager.get(), m_xvfb.get()}) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

bool XServer::start()
{
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1 makes Xvfb write its display number to its standard output (descriptor 1);
    // -noreset keeps the server from resetting when its last client leaves, so tools run one after
    // the other find the same state.
    m_xvfb->start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                           "-noreset"});
    if (!m_xvfb->waitForStarted(5000))
        return false;
    // Xvfb writes the display number it took, then a line end, once it accepts clients.
    QByteArray out;
    const QDeadlineTimer deadline(15000);
    // The loop ends at the first line end, after 15 s, or when Xvfb has exited; each pass waits up
    // to 200 ms for output and keeps what came.
    while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb->state() == QProcess::Running) {
        m_xvfb->waitForReadyRead(200);
        out += m_xvfb->readAllStandardOutput();
    }
    bool ok = false;
    // trimmed() drops the line end, so "5\n" gives 5 and the display ":5". Output that never came
    // (timeout or early exit) is empty and fails the conversion, and start() reports false.
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return false;
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

void XServer::exportToEnvironment() const
{
    // Only this process's environment changes, so it must be called before the QGuiApplication is
    // made for the xcb platform to connect to this display.
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

QByteArray XServer::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // A timeout, a crash and a non-zero exit all give an empty result, so a caller cannot tell
    // them from a tool that printed nothing.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

bool XServer::startWindowManager()
{
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(environment());
    // openbox's errors go to the test's own error output; its standard output is kept apart and
    // never read.
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->start(QStringLiteral("openbox"), {"--sm-disable"});
    if (!m_windowManager->waitForStarted(5000))
        return false;
    // A window manager of the freedesktop conventions names itself on the root window.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Polled every 100 ms for up to 15 s; xprop prints "window id" only once the property
        // exists on the root window.
        if (run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
            return true;
        QThread::msleep(100);
    }
    return false;
}
