// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the server client or the updater inside a lab host and prints what they report.
//
// serverprobe access [--prompt-ms N] [--prompt-user U --prompt-password P]
//     sends the "update" request once and prints
//     "finished <error> <compact JSON>", "elapsed <ms>" and "prompts <count>". A credentials
//     prompt (when the proxy asks) holds a nested event loop for N ms, as a dialog would,
//     then gives U and P (or nothing).
// serverprobe update STEP...
//     drives an Update; STEP is "check", "download", "abort-at:<bytes>" or "install". It
//     prints "status <name>" on every change, "version <v>", "url <u>",
//     "progress <received> <total>", and at the end "quit" when install() ended the event
//     loop, else "steps done".
//
// The settings come from $XDG_CONFIG_HOME, the installer folder from $XDG_CACHE_HOME: the
// test gives each run folders of its own.
#include "app/applicationidentity.h"
#include "server/mainserveraccess.h"
#include "server/networkproxyfactory.h"
#include "server/update.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int kStepTimeoutMs = 60000;

void print(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

template <typename Enum>
QByteArray name(Enum value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return key ? QByteArray(key) : QByteArray::number(int(value));
}

// Runs the event loop until `done` holds (checked after every event batch) or time runs out.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = kStepTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QString option(const QStringList &args, const QString &flag)
{
    const int i = args.indexOf(flag);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

int runAccess(const QStringList &args)
{
    const int promptMs = option(args, "--prompt-ms").toInt();
    const QString user = option(args, "--prompt-user");
    const QString password = option(args, "--prompt-password");
    MainServerAccess access;
    int prompts = 0;
    QObject::connect(&access, &MainServerAccess::proxyAuthenticationRequired,
                     [&](const QNetworkProxy &, QAuthenticator *authenticator) {
                         ++prompts;
                         if (promptMs > 0) {
                             QEventLoop dialog;
                             QTimer::singleShot(promptMs, Qt::PreciseTimer, &dialog, &QEventLoop::quit);
                             dialog.exec();
                         }
                         if (!user.isEmpty()) {
                             authenticator->setUser(user);
                             authenticator->setPassword(password);
                         }
                     });
    bool done = false;
    QElapsedTimer clock;
    QObject::connect(&access, &MainServerAccess::finished,
                     [&](const QJsonObject &response, MainServerAccess::Error error) {
                         print("finished " + name(error) + ' ' + QJsonDocument(response).toJson(QJsonDocument::Compact));
                         print("elapsed " + QByteArray::number(clock.elapsed()));
                         done = true;
                     });
    clock.start();
    access.send(QStringLiteral("update"));
    if (!waitUntil([&] { return done; }))
        print("no answer");
    print("prompts " + QByteArray::number(prompts));
    return 0;
}

class UpdateDriver
{
public:
    explicit UpdateDriver(Update &update)
        : m_update(update)
    {
        QObject::connect(&update, &Update::statusChanged, [this] { print("status " + name(m_update.status())); });
        QObject::connect(&update, &Update::versionChanged, [this] { print("version " + m_update.version().toUtf8()); });
        QObject::connect(&update, &Update::urlChanged, [this] { print("url " + m_update.url().toUtf8()); });
        QObject::connect(&update, &Update::bytesReceivedChanged, [this] { progress(); });
        QObject::connect(&update, &Update::bytesTotalChanged, [this] { progress(); });
    }

    bool run(const QString &step)
    {
        if (step == QLatin1String("check"))
            return check();
        if (step == QLatin1String("download"))
            return download(-1);
        if (step.startsWith(QLatin1String("abort-at:")))
            return download(step.section(':', 1).toLongLong());
        if (step == QLatin1String("install")) {
            m_update.install();
            return true;
        }
        print("unknown step " + step.toUtf8());
        return false;
    }

private:
    void progress()
    {
        print("progress " + QByteArray::number(m_update.bytesReceived()) + ' '
              + QByteArray::number(m_update.bytesTotal()));
    }

    bool check()
    {
        auto *access = m_update.findChild<MainServerAccess *>();
        bool answered = false;
        const QMetaObject::Connection c = QObject::connect(access, &MainServerAccess::finished,
                                                           [&](const QJsonObject &, MainServerAccess::Error error) {
                                                               print("check " + name(error));
                                                               answered = true;
                                                           });
        m_update.checkForUpdate();
        const bool ok = waitUntil([&] { return answered; });
        QObject::disconnect(c);
        return ok;
    }

    bool download(qint64 abortAt)
    {
        QMetaObject::Connection c;
        if (abortAt >= 0)
            c = QObject::connect(&m_update, &Update::bytesReceivedChanged, [this, abortAt] {
                if (m_update.bytesReceived() >= abortAt && m_update.status() == Update::Downloading) {
                    print("aborting");
                    m_update.abort();
                }
            });
        m_update.download();
        const bool ok = waitUntil([this] { return m_update.status() != Update::Downloading; });
        QObject::disconnect(c);
        return ok;
    }

    Update &m_update;
};

int runUpdate(const QStringList &steps)
{
    Update update;
    UpdateDriver driver(update);
    print("installer " + update.installerPath().toUtf8());
    int result = -1;
    QTimer::singleShot(0, [&] {
        for (const QString &step : steps) {
            if (!driver.run(step)) {
                print("step failed " + step.toUtf8());
                QCoreApplication::exit(2);
                return;
            }
        }
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    });
    result = QCoreApplication::exec();
    print(result == 0 ? "quit" : "steps done");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    setApplicationIdentity();
    NetworkProxyFactory::install();
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.value(0) == QLatin1String("access"))
        return runAccess(args.mid(1));
    if (args.value(0) == QLatin1String("update"))
        return runUpdate(args.mid(1));
    std::fprintf(stderr, "usage: serverprobe access|update ...\n");
    return 64;
}
