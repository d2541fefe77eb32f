// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-radiosim: a simulated radio world that speaks wpa_supplicant's control protocol.
//
// Usage: tarnwick-radiosim [--daemon WORDS]... [--radio WORDS]... [--network WORDS]...
// (the descriptions are described in simworld.h). It makes its air namespace
// ("twksim-<pid>-air"), the daemons' sockets and the radios, prints "ready", then reads one
// command a line from standard input. It ends on end of input, an interrupt or a terminate
// request, and removes everything it made: the air namespace (and with it every simulated
// adapter, whose other end lived there), the sockets and the control directories it made.
// A run that was killed leaves its namespace behind; the next start removes every
// "twksim-<pid>-" namespace whose process is gone.
#include "platform/quitsignals.h"
#include "tests/radiosim/simworld.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("twksim-");

void sweepStale()
{
    for (const QString &name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System)) {
        if (!name.startsWith(kPrefix))
            continue;
        bool ok = false;
        const pid_t pid = name.mid(kPrefix.size()).section(QLatin1Char('-'), 0, 0).toInt(&ok);
        if (!ok || pid == getpid() || ::kill(pid, 0) == 0 || errno == EPERM)
            continue;
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
    }
}

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

bool build(SimWorld &world, const QStringList &arguments, QString *error)
{
    if (!world.create(error))
        return false;
    // Daemons first, then their radios, then the networks, whatever the order given.
    for (const char *kind : {"--daemon", "--radio", "--network"}) {
        for (int i = 1; i + 1 < arguments.size(); ++i) {
            if (arguments.at(i) != QLatin1String(kind))
                continue;
            const QString words = arguments.at(++i);
            const bool ok = QLatin1String(kind) == QLatin1String("--daemon") ? world.addDaemon(words, error)
                : QLatin1String(kind) == QLatin1String("--radio")           ? world.addRadio(words, error)
                                                                            : world.addNetwork(words, error);
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (geteuid() != 0) {
        std::fprintf(stderr, "tarnwick-radiosim: needs root (network namespaces)\n");
        return 1;
    }
    sweepStale();
    SimWorld world(kPrefix + QString::number(getpid()) + QStringLiteral("-air"));
    QString error;
    if (!build(world, application.arguments(), &error)) {
        std::fprintf(stderr, "tarnwick-radiosim: %s\n", qPrintable(error));
        world.destroy();
        return 1;
    }
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, &QCoreApplication::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            application.quit();
            return;
        }
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.trimmed().isEmpty())
                say(world.command(line));
        }
    });
    say("ready");
    application.exec();
    world.destroy();
    return 0;
}
