// SPDX-License-Identifier: GPL-3.0-or-later
// The main function of a test that shows the program's window on a virtual display of its own.
#pragma once

#include "app/applicationidentity.h"
#include "tests/ui/qmlwarnings.h"
#include "tests/ui/xserver.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

// Before the application object exists: the program's identity, a settings store, cache and
// runtime folder of the test's own (the machine's are never touched), a new Xvfb display
// (with openbox when `windowManager`), and the QML warnings recorder. The test object may
// read the display through uiTestDisplay().
inline XServer *&uiTestDisplay()
{
    static XServer *display = nullptr;
    return display;
}

template <typename Test>
int runUiTest(int argc, char *argv[], bool windowManager)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                        | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath(QStringLiteral("runtime"))));
    XServer display;
    if (!display.start() || (windowManager && !display.startWindowManager())) {
        std::fprintf(stderr, "no virtual display: Xvfb%s did not start\n", windowManager ? " or openbox" : "");
        return 1;
    }
    display.exportToEnvironment();
    uiTestDisplay() = &display;
    setApplicationIdentity();
    QmlWarnings::install();
    QApplication application(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

#define TARNWICK_UI_TEST_MAIN(Test, windowManager)                                                  \
    int main(int argc, char *argv[])                                                                \
    {                                                                                               \
        return runUiTest<Test>(argc, argv, windowManager);                                          \
    }
