// SPDX-License-Identifier: GPL-3.0-or-later
// HeadlessRun: one sharing run of the spot worker on a thread of its own, reported line by line.
#include "app/headless/headlessrun.h"

#include "app/headless/headlesslines.h"
#include "engine/arptable.h"
#include "engine/natservice.h"
#include "spot/spotworker.h"
#include "upnp/upnpclient.h"
#include "upnp/upnpservice.h"
#include "wireless/wificonnect.h"
#include "wireless/wifihostednetwork.h"
#include "wireless/wyndlink.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSettings>

#include <cstdio>

namespace {

template <typename Enum>
void report(const char *kind, Enum value)
{
    // An unknown value has no key and prints as "?".
    const char *name = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    std::printf("%s %s\n", kind, name ? name : "?");
    // Each line is flushed so a reader on a pipe sees it at once.
    std::fflush(stdout);
}

} // namespace

HeadlessRun::HeadlessRun(QCoreApplication *application)
    : m_application(application)
    , m_worker(new SpotWorker)
{
    // The worker has no parent, which moveToThread requires; the destructor deletes it only after
    // the thread is joined.
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("spot worker"));
}

HeadlessRun::~HeadlessRun()
{
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void HeadlessRun::begin()
{
    // Connected before the thread starts, so even the first state change is reported; the
    // application as context queues the handlers into its thread.
    watchWorker();
    m_thread.start();
    // Blocks until init() has run in the worker's thread, since the next lines read the objects it
    // creates.
    QMetaObject::invokeMethod(m_worker, "init", Qt::BlockingQueuedConnection);
    QObject::connect(m_worker->arpTable(), &ARPTable::changed, m_application, [this] { reportUsers(); },
                     Qt::QueuedConnection);
    watchUPnP(m_worker->upnpService());
    watchWireless();
    QMetaObject::invokeMethod(m_worker, "start", Qt::QueuedConnection);
}

void HeadlessRun::setStatisticsInterval(int seconds)
{
    // Zero or a negative interval leaves statistics off.
    if (seconds <= 0)
        return;
    m_statistics.setInterval(seconds * 1000);
    QObject::connect(&m_statistics, &QTimer::timeout, m_application, [this] { reportStatistics(); });
    m_statistics.start();
}

void HeadlessRun::quitRequested()
{
    // Blocks until stop() has run; the queued check then finishes if the worker is already
    // Stopped, and m_finished keeps finish from running twice.
    QMetaObject::invokeMethod(m_worker, "stop", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(m_application, [this] {
        if (m_worker->state() == SpotWorker::Stopped)
            finish();
    }, Qt::QueuedConnection);
}

void HeadlessRun::watchWorker()
{
    QObject::connect(m_worker, &SpotWorker::stateChanged, m_application, [this](SpotWorker::State state) {
        report("state", state);
        // Stopped ends the run, whether it came from quitRequested or from the worker itself.
        if (state == SpotWorker::Stopped)
            finish();
    });
    QObject::connect(m_worker, &SpotWorker::newEvent, m_application,
                     [](SpotWorker::Event event) { report("event", event); });
    QObject::connect(m_worker, &SpotWorker::error, m_application, [this](SpotWorker::Error error) {
        report("error", error);
        // A configuration error also sets the exit code and explains itself on stderr.
        if (error == SpotWorker::ConfigurationError)
            reportConfigurationError();
    });
}

void HeadlessRun::reportConfigurationError()
{
    m_exitCode = ConfigurationFailed;
    const QString problem = m_worker->configurationProblem();
    std::fprintf(stderr, "tarnwick-headless: configuration error: %s\n  settings file: %s\n",
                 qPrintable(problem.isEmpty() ? QStringLiteral("the settings name nothing that can be shared") : problem),
                 qPrintable(QSettings().fileName()));
    std::fflush(stderr);
}

void HeadlessRun::watchUPnP(UPnPService *service)
{
    // A direct connection with the service as context runs the lambda in the service's thread, so
    // the entries are copied there and only the copy reaches the application thread.
    QObject::connect(service, &UPnPService::controlEntriesChanged, service, [this, service] {
        const QList<PortMappingEntry> entries = service->controlEntries();
        QMetaObject::invokeMethod(m_application, [this, entries] { reportPorts(entries); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    UPnPClient *client = service->client();
    // Built in the client's thread too; the line is empty when not connected or when the remote
    // address is null.
    const auto upstreamChanged = [this, client] {
        const QByteArray line = client->isConnected() && !client->remoteAddress().isNull()
            ? client->remoteAddress().toString().toLatin1() + ' ' + HeadlessLines::lastField(client->serverName())
            : QByteArray();
        QMetaObject::invokeMethod(m_application, [this, line] { reportUpstream(line); }, Qt::QueuedConnection);
    };
    // Any of the three signals rebuilds the whole line.
    for (auto signal : {&UPnPClient::statusChanged, &UPnPClient::remoteAddressChanged, &UPnPClient::serverNameChanged})
        QObject::connect(client, signal, client, upstreamChanged, Qt::DirectConnection);
}

void HeadlessRun::watchWireless()
{
    QObject::connect(m_worker->wifiHostedNetwork(), &WiFiHostedNetwork::stateChanged, m_application,
                     [](WiFiHostedNetwork::State state) { report("hostednetwork", state); });
    QObject::connect(m_worker->wifiHostedNetwork(), &WiFiHostedNetwork::availableChanged, m_application,
                     [](bool available) {
                         std::printf("hostednetwork available %s\n", available ? "true" : "false");
                         std::fflush(stdout);
                     });
    QObject::connect(m_worker->wyndlink(), &Wyndlink::stateChanged, m_application,
                     [](Wyndlink::State state) { report("wyndlink", state); });
    QObject::connect(m_worker->wyndlink(), &Wyndlink::availableChanged, m_application, [](bool available) {
        std::printf("wyndlink available %s\n", available ? "true" : "false");
        std::fflush(stdout);
    });
    QObject::connect(m_worker->wifiConnect(), &WiFiConnect::stateChanged, m_application,
                     [](WiFiConnect::State state) { report("wificonnect", state); });
    QObject::connect(m_worker->wifiConnect(), &WiFiConnect::error, m_application,
                     [](WiFiConnect::Error error, uint code) {
                         const char *name = QMetaEnum::fromType<WiFiConnect::Error>().valueToKey(int(error));
                         std::printf("wificonnect error %s %u\n", name ? name : "?", code);
                         std::fflush(stdout);
                     });
}

void HeadlessRun::reportPorts(const QList<PortMappingEntry> &entries)
{
    QHash<QByteArray, QByteArray> lines;
    // The first entry for a key wins and later duplicates are skipped; a line prints when its key
    // is new or its line differs, e.g. 8080/TCP moving to another client prints again.
    for (const PortMappingEntry &entry : entries) {
        const QByteArray key = HeadlessLines::portKey(entry);
        if (lines.contains(key))
            continue;
        const QByteArray line = HeadlessLines::port(entry);
        lines.insert(key, line);
        if (m_ports.value(key) != line)
            std::printf("port %s\n", line.constData());
    }
    // Keys from the last report that are missing now print as gone.
    for (auto it = m_ports.cbegin(); it != m_ports.cend(); ++it)
        if (!lines.contains(it.key()))
            std::printf("port %s gone\n", it.key().constData());
    m_ports = lines;
    std::fflush(stdout);
}

// An empty line: not connected (nothing printed, but the next connection is).
void HeadlessRun::reportUpstream(const QByteArray &line)
{
    // An unchanged line prints nothing; storing the empty line makes the next connection print
    // even when it repeats the last one.
    if (line == m_upstream)
        return;
    m_upstream = line;
    if (line.isEmpty())
        return;
    std::printf("upstream %s\n", line.constData());
    std::fflush(stdout);
}

// Prints what changed in the user table since the last report. The table is gone after
// close(), so nothing is read once the run is finishing.
void HeadlessRun::reportUsers()
{
    if (m_finished)
        return;
    const QHash<quint32, UserRecord> users = m_worker->arpTable()->users();
    for (auto it = users.cbegin(); it != users.cend(); ++it) {
        const QByteArray line = HeadlessLines::user(it.key(), it.value());
        // Only new addresses and changed lines are printed.
        if (m_listed.value(it.key()) != line) {
            m_listed.insert(it.key(), line);
            std::printf("user %s\n", line.constData());
        }
    }
    for (auto it = m_listed.begin(); it != m_listed.end();) {
        if (users.contains(it.key())) {
            ++it;
            continue;
        }
        std::printf("user %s gone\n", HeadlessLines::address(it.key()).constData());
        // erase returns the next iterator, so the loop removes entries while walking the map.
        it = m_listed.erase(it);
    }
    std::fflush(stdout);
}

// The tables lock themselves for the count; they are gone after close().
void HeadlessRun::reportStatistics()
{
    if (m_finished)
        return;
    NATService *nat = m_worker->natService();
    std::printf("nat tcp=%d udp=%d icmp=%d\n", nat->tcpTable()->size(), nat->udpTable()->size(),
                nat->icmpTable()->size());
    std::fflush(stdout);
}

// The quit is queued, so lines the worker reported before close() are printed first.
void HeadlessRun::finish()
{
    // finish can be reached from the state handler and from quitRequested; only the first call
    // acts.
    if (m_finished)
        return;
    // Set before close(), so queued user and statistics reports arriving later read nothing.
    m_finished = true;
    // Stopped before close(), since the tables the timer counts are gone after it.
    m_statistics.stop();
    QMetaObject::invokeMethod(m_worker, "close", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(m_application, &QCoreApplication::quit, Qt::QueuedConnection);
}
