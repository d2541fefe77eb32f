// SPDX-License-Identifier: GPL-3.0-or-later
// The window's start-up: from the entry point to the first frame on the display, with the
// program's own steps (identity, proxy policy, application object, facade with its worker,
// QML engine and main window). Prints the times of the steps in milliseconds, last
// "RESULT first_frame_ms=N".
#include "app/applicationidentity.h"
#include "app/userinterface.h"
#include "server/networkproxyfactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    setApplicationIdentity();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    NetworkProxyFactory::install();
    QApplication application(argc, argv);
    const qint64 applicationMs = clock.elapsed();

    UserInterface userInterface;
    const qint64 facadeMs = clock.elapsed();
    if (!userInterface.load()) {
        std::fprintf(stderr, "startbench: the main window could not be loaded\n");
        return 1;
    }
    const qint64 loadedMs = clock.elapsed();

    qint64 frameMs = -1;
    QObject::connect(userInterface.window(), &QQuickWindow::frameSwapped, &application, [&] {
        if (frameMs >= 0)
            return;
        frameMs = clock.elapsed();
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    std::printf("application_ms=%lld facade_ms=%lld window_loaded_ms=%lld\n", applicationMs, facadeMs - applicationMs,
                loadedMs - facadeMs);
    std::printf("RESULT first_frame_ms=%lld\n", frameMs);
    return frameMs >= 0 ? 0 : 1;
}
