// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-demo: the whole product on simulated radios and network namespaces, step by step.
#include "app/applicationidentity.h"
#include "platform/quitsignals.h"
#include "tests/lab/lab.h"
#include "tests/ui/xserver.h"
#include "tools/demo/demorun.h"
#include "tools/demo/demoworld.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The settings, cache and runtime folders of the run, so the user's own are never touched.
bool useOwnFolders(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    // A temporary directory that could not be created fails here, before any variable is changed,
    // and main then exits with 1.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    // These are set in the process environment before the QApplication exists, so the program and
    // every process started later inherit the run's own folders.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    const QString runtime = home.filePath("runtime");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The XDG rules ask for a runtime folder that only its owner can use, so it gets owner-only
    // read, write and search permissions; if either the creation or the permission change fails,
    // the run stops.
    return QDir().mkpath(runtime)
        && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// ok stays false after a parse error, and main turns that into exit code 3.
struct Arguments {
    DemoRun::Options run;
    bool ok = false;
};

Arguments parse(const QStringList &arguments)
{
    QCoreApplication::setApplicationName("tarnwick-demo");
    // The list built in main is parsed with parse() rather than process(), because process() needs
    // a QCoreApplication instance, and none exists yet.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Tarnwick shares an Internet connection through its own Wi-Fi access point, on simulated radios\n"
        "and network namespaces of its own: two phones join, browse and open a port by UPnP.");
    parser.addHelpOption();
    const QCommandLineOption keep("keep", "Leave everything running for you to play with, until Ctrl-C.");
    const QCommandLineOption quick("short", "Shorter pauses (for tests).");
    const QCommandLineOption folder("screenshots", "Where the pictures go (default: a new folder here).", "folder");
    parser.addOptions({keep, quick, folder});
    Arguments parsed;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "tarnwick-demo: %s\n", qPrintable(parser.errorText()));
        return parsed;
    }
    // --help prints the text and ends the process with 0 at once, before the lab or a display is
    // looked for.
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        std::exit(0);
    }
    parsed.run.keep = parser.isSet(keep);
    // --short swaps the Options defaults of 8000 ms and 12000 ms for 1000 ms and 6000 ms.
    if (parser.isSet(quick)) {
        parsed.run.secondPhoneDelayMs = 1000;
        parsed.run.graphMs = 6000;
    }
    // Without --screenshots, the name is "tarnwick-demo-" plus the local start time. absolutePath
    // resolves it against the current directory now, but nothing is created until the screenshots
    // step runs.
    parsed.run.screenshots = QDir(parser.isSet(folder) ? parser.value(folder)
                                                       : "tarnwick-demo-"
                                                             + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"))
                                 .absolutePath();
    parsed.ok = true;
    return parsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Exit codes: 3 for bad arguments, 1 for a missing lab, folders or display and for a failed
    // demo, 2 for an interruption, 0 for success.
    const Arguments parsed = parse(arguments);
    if (!parsed.ok)
        return 3;
    QString why;
    if (!Lab::available(&why)) {
        std::fprintf(stderr, "tarnwick-demo: %s (run it as root)\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir home;
    if (!useOwnFolders(home))
        return 1;
    // Points QSettings' system scope into the temporary home, so the store that
    // DemoWorld::startRadios writes lands there and not in the machine's own configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, home.filePath("system"));

    // A virtual display where there is none; on a desktop the window shows for real.
    std::unique_ptr<XServer> display;
    // A virtual server is started only when neither variable is set, and it must be exported
    // before the QApplication below, which picks its display when it is built.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        display = std::make_unique<XServer>();
        if (!display->start()) {
            std::fprintf(stderr, "tarnwick-demo: no display, and Xvfb did not start\n");
            return 1;
        }
        display->exportToEnvironment();
        std::printf("- no display here: the window runs on a virtual one (%s)\n", qPrintable(display->display()));
    }
    setApplicationIdentity();
    QApplication application(argc, argv);

    // Shared by reference with DemoRun, which checks it in every step and wait.
    std::atomic<bool> interrupted{false};
    bool done = false;
    QString summary;
    {
        // Everything in this block is destroyed at the closing brace in reverse order. The run
        // goes first, closing the window and leaving the PC's namespace; then the signal handler;
        // then the world with its stations, radios and lab.
        DemoWorld world(QStringLiteral(TARNWICK_RADIOSIM));
        // After the lab's own handlers: Ctrl-C and SIGTERM end the steps, and everything
        // made is taken down in order below.
        QuitSignals quitSignals;
        QObject::connect(&quitSignals, &QuitSignals::quitRequested, [&] { interrupted = true; });
        DemoRun run(world, parsed.run, interrupted);
        done = run.run();
        summary = run.summary();
        std::printf("- cleaning up: the phones, the radios, the Internet and the hotspot's namespaces\n");
        std::fflush(stdout);
    }
    // The summary is printed only after the cleanup above has finished.
    if (done) {
        std::printf("%s\n", qPrintable(summary));
        return 0;
    }
    // An interruption takes precedence over a failure: a run that was both still exits with 2.
    std::printf(interrupted ? "demo interrupted\n" : "demo failed\n");
    return interrupted ? 2 : 1;
}
