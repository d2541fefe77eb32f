// SPDX-License-Identifier: GPL-3.0-or-later
// NetCommands: running iproute2 and nftables.
#include "tests/radiosim/netcommands.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>

namespace NetCommands {

bool run(const QStringList &command, const QByteArray &input, QByteArray *output)
{
    QProcess process;
    // The first word is the program and the rest are its arguments.
    process.start(command.first(), command.mid(1));
    // A program that does not start within five seconds fails here, before any input is written.
    if (!process.waitForStarted(5000)) {
        std::fprintf(stderr, "radiosim: cannot start %s\n", qPrintable(command.first()));
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing standard input after writing gives a command that reads it, such as nft -f -, its
    // end of input.
    process.closeWriteChannel();
    process.waitForFinished(15000);
    // Success needs both a normal exit and status 0, so a crash counts as a failure.
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Standard output is read only after the wait, so it holds everything the process printed.
    if (output)
        *output = process.readAllStandardOutput();
    if (!ok)
        std::fprintf(stderr, "radiosim: failed: %s: %s\n", qPrintable(command.join(QLatin1Char(' '))),
                     process.readAllStandardError().trimmed().constData());
    return ok;
}

bool ip(const QString &netns, const QStringList &args)
{
    // For example, ip("ns", {"link", "show"}) runs ip -n ns link show.
    return run(QStringList{QStringLiteral("ip"), QStringLiteral("-n"), netns} + args);
}

bool namespaceExists(const QString &netns)
{
    // ip netns add creates a file named after the namespace under /run/netns, so the file stands
    // for the namespace.
    return QFile::exists(QStringLiteral("/run/netns/") + netns);
}

bool addNamespace(const QString &netns)
{
    if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), netns}))
        return false;
    // A new namespace starts with its loopback link down; it is brought up here.
    return ip(netns, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
}

void deleteNamespace(const QString &netns)
{
    // Checking first means deleting a missing namespace does nothing, and no failure is logged.
    if (namespaceExists(netns))
        run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), netns});
}

namespace {

QJsonObject linkFacts(const QString &netns, const QString &ifname)
{
    QProcess process;
    process.start(QStringLiteral("ip"), {QStringLiteral("-n"), netns, QStringLiteral("-j"), QStringLiteral("link"),
                                         QStringLiteral("show"), QStringLiteral("dev"), ifname});
    // This bypasses run(), because a missing link is an expected answer here and must not be
    // logged as a failure.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    // ip -j prints a JSON array with one object per link; a failed parse or an empty array yields
    // an empty object, which linkExists reads as absent.
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

} // namespace

bool linkExists(const QString &netns, const QString &ifname)
{
    return !linkFacts(netns, ifname).isEmpty();
}

QByteArray macAddress(const QString &netns, const QString &ifname)
{
    return linkFacts(netns, ifname).value(QStringLiteral("address")).toString().toLatin1();
}

bool nft(const QString &netns, const QByteArray &ruleset)
{
    // The ruleset text reaches nft through its standard input.
    return run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), netns, QStringLiteral("nft"),
                QStringLiteral("-f"), QStringLiteral("-")},
               ruleset);
}

} // namespace NetCommands
