// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-headless: one sharing run without a user interface, reported line by line.
//
// It reads the same settings store as the program, runs the spot worker on a thread of its
// own, starts sharing and prints every change as one line on standard output (HeadlessRun
// lists the lines). An interrupt or terminate request runs the stop sequence. Exit codes:
// 0 once the worker is back in "state Stopped" after a request or a stop of its own (nothing
// starts it again), 1 without the privileges to change the network (refused at once),
// 2 when the start found the configuration wrong (the reason on standard error), 3 for a
// command line it does not understand. --interfaces lists what the host could share.
#include "app/applicationidentity.h"
#include "app/headless/headlessrun.h"
#include "app/headless/interfacelist.h"
#include "platform/networkprivileges.h"
#include "platform/quitsignals.h"
#include "server/networkproxyfactory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

namespace {

QString description()
{
    return QStringLiteral(
               "Shares this PC's Internet connection with the settings of the Tarnwick program, without a\n"
               "window, and prints one line per change until Ctrl-C or SIGTERM stops it.\n"
               "\n"
               "Settings file: %1\n"
               "(group [options]; for example publicNetworkInterfaceName=eth0 and\n"
               "privateNetworkInterfaceName=eth1, or accesspoint for the program's own access point).\n"
               "\n"
               "Lines: state <name>, event <name>, error <name>, user <address> <mac> <host name>,\n"
               "user <address> gone, port <external>/<TCP|UDP> <client>:<port> <description>,\n"
               "port <external>/<TCP|UDP> gone, upstream <address> <name>, hostednetwork <state>,\n"
               "hostednetwork available true|false, wyndlink <state>, wyndlink available true|false,\n"
               "wificonnect <state>,\n"
               "wificonnect error ConnectionError <reason>; with --statistics, nat tcp=<n> udp=<n> icmp=<n>.\n"
               "\n"
               "Exit codes: 0 stopped normally, 1 missing privileges (root, or CAP_NET_ADMIN, CAP_NET_RAW,\n"
               "CAP_BPF and CAP_NET_BIND_SERVICE), 2 configuration error found at start (the reason is\n"
               "printed on standard error), 3 bad command line.")
        .arg(QSettings().fileName());
}

int refuseWithoutPrivileges()
{
    const QStringList missing = missingNetworkPrivileges();
    if (missing.isEmpty())
        return HeadlessRun::Stopped;
    std::fprintf(stderr, "tarnwick-headless: sharing needs root or the capabilities CAP_NET_ADMIN, "
                         "CAP_NET_RAW, CAP_BPF and CAP_NET_BIND_SERVICE; missing: %s\n",
                 qPrintable(missing.join(QStringLiteral(", "))));
    return HeadlessRun::MissingPrivileges;
}

} // namespace

int main(int argc, char *argv[])
{
    setApplicationIdentity();
    // Before any network access, as in the program: the proxy policy of the settings.
    NetworkProxyFactory::install();
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption interfacesOption(QStringLiteral("interfaces"),
                                              QStringLiteral("List the interfaces this host could share, and exit."));
    parser.addOption(interfacesOption);
    const QCommandLineOption statisticsOption(
        QStringLiteral("statistics"),
        QStringLiteral("Every <seconds>, print the sizes of the translation tables (nat tcp=N udp=N icmp=N)."),
        QStringLiteral("seconds"));
    parser.addOption(statisticsOption);
    if (!parser.parse(application.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
            ? QStringLiteral("unexpected argument: ") + parser.positionalArguments().join(QLatin1Char(' '))
            : parser.errorText();
        std::fprintf(stderr, "tarnwick-headless: %s See --help.\n", qPrintable(why));
        return HeadlessRun::BadCommandLine;
    }
    if (parser.isSet(helpOption) || parser.isSet(versionOption)) {
        const QString text = parser.isSet(helpOption)
            ? parser.helpText()
            : QStringLiteral("tarnwick-headless ") + QCoreApplication::applicationVersion()
                + QLatin1Char('\n');
        std::fputs(qPrintable(text), stdout);
        return HeadlessRun::Stopped;
    }
    if (parser.isSet(interfacesOption))
        return InterfaceList::print();
    bool statisticsValid = true;
    const int statisticsSeconds = parser.isSet(statisticsOption) ? parser.value(statisticsOption).toInt(&statisticsValid) : 0;
    if (!statisticsValid || statisticsSeconds < 0) {
        std::fprintf(stderr, "tarnwick-headless: --statistics takes a number of seconds. See --help.\n");
        return HeadlessRun::BadCommandLine;
    }
    if (const int refused = refuseWithoutPrivileges())
        return refused;

    HeadlessRun run(&application);
    run.setStatisticsInterval(statisticsSeconds);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, [&run] { run.quitRequested(); });
    run.begin();
    application.exec();
    return run.exitCode();
}
