// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-headless: one sharing run without a user interface, reported line by line.
//
// It reads the same settings store as the program, runs the spot worker on a thread of its
// own, starts sharing and prints every change of the worker as one line on standard output
// ("state Started", "event NoInternet", "error ConfigurationError"). An interrupt or
// terminate request runs the stop sequence. The runner ends with exit code 0 once the
// worker is back in "state Stopped", whether a request or the worker itself stopped it
// (nothing starts the worker again); without the privileges to change the network it
// refuses at once with exit code 1.
//
// The user table is reported too: "user <address> <mac> <host name>" when a user appears or
// changes its MAC or host name ("-" for no name), "user <address> gone" when it leaves.
//
// So is the UPnP port table: "port <external>/<TCP|UDP> <client>:<port> <description>" when
// a mapping appears or changes, "port <external>/<TCP|UDP> gone" when it goes (the gateway's
// own table, or the upstream router's in bridge mode), and the upstream router once the
// client is connected to it: "upstream <external address> <name>" ("-" for no name).
//
// So are the wireless objects the worker drives: "hostednetwork <state>",
// "hostednetwork available true|false", "wyndlink <state>", "wyndlink available
// true|false", "wificonnect <state>" and
// "wificonnect error ConnectionError <reason code>" (the word "state" is the worker's).
#include "app/applicationidentity.h"
#include "engine/arptable.h"
#include "platform/networkprivileges.h"
#include "platform/quitsignals.h"
#include "server/networkproxyfactory.h"
#include "spot/spotworker.h"
#include "upnp/upnpservice.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QtEndian>
#include <QMetaEnum>
#include <QThread>

#include <cstdio>

namespace {

template <typename Enum>
void report(const char *kind, Enum value)
{
    const char *name = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    std::printf("%s %s\n", kind, name ? name : "?");
    std::fflush(stdout);
}

// The table keys addresses in network order.
QString addressText(quint32 key)
{
    return QHostAddress(qFromBigEndian(key)).toString();
}

// One word per field: a host name is a client's free text, so blanks and control bytes
// become '?'.
QByteArray userLine(quint32 address, const UserRecord &user)
{
    QByteArray name = user.hostName.isEmpty() ? QByteArray("-") : user.hostName;
    for (char &c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            c = '?';
    return addressText(address).toLatin1() + ' ' + user.mac.toHex(':') + ' ' + name;
}

// Free text as the last field of a line: control bytes become '?', nothing becomes "-".
QByteArray lastField(const QString &text)
{
    QByteArray field = text.toUtf8();
    for (char &c : field)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return field.isEmpty() ? QByteArray("-") : field;
}

QByteArray portKey(const PortMappingEntry &entry)
{
    return QByteArray::number(entry.externalPort) + '/' + PortMappingEntry::protocolText(entry.protocol).toLatin1();
}

QByteArray portLine(const PortMappingEntry &entry)
{
    return portKey(entry) + ' ' + entry.internalClient.toString().toLatin1() + ':'
        + QByteArray::number(entry.internalPort) + ' ' + lastField(entry.description);
}

// Owns the worker and its thread; finish() closes both and ends the event loop, once.
class HeadlessRun
{
public:
    explicit HeadlessRun(QCoreApplication *application)
        : m_application(application)
    {
        m_worker->moveToThread(&m_thread);
        m_thread.setObjectName(QStringLiteral("spot worker"));
    }

    ~HeadlessRun()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_worker;
    }

    void begin()
    {
        QObject::connect(m_worker, &SpotWorker::stateChanged, m_application, [this](SpotWorker::State state) {
            report("state", state);
            if (state == SpotWorker::Stopped)
                finish();
        });
        QObject::connect(m_worker, &SpotWorker::newEvent, m_application,
                         [](SpotWorker::Event event) { report("event", event); });
        QObject::connect(m_worker, &SpotWorker::error, m_application,
                         [](SpotWorker::Error error) { report("error", error); });
        m_thread.start();
        QMetaObject::invokeMethod(m_worker, "init", Qt::BlockingQueuedConnection);
        QObject::connect(m_worker->arpTable(), &ARPTable::changed, m_application, [this] { reportUsers(); },
                         Qt::QueuedConnection);
        watchUPnP(m_worker->upnpService());
        reportWireless();
        QMetaObject::invokeMethod(m_worker, "start", Qt::QueuedConnection);
    }

    // Stops the worker; what it reported until then is queued here before the check.
    void quitRequested()
    {
        QMetaObject::invokeMethod(m_worker, "stop", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_application, [this] {
            if (m_worker->state() == SpotWorker::Stopped)
                finish();
        }, Qt::QueuedConnection);
    }

private:
    // The UPnP objects live in the worker's thread: their values are copied there, as the
    // change happens, and printed here.
    void watchUPnP(UPnPService *service)
    {
        QObject::connect(service, &UPnPService::controlEntriesChanged, service, [this, service] {
            const QList<PortMappingEntry> entries = service->controlEntries();
            QMetaObject::invokeMethod(m_application, [this, entries] { reportPorts(entries); }, Qt::QueuedConnection);
        }, Qt::DirectConnection);
        UPnPClient *client = service->client();
        const auto upstreamChanged = [this, client] {
            const QByteArray line = client->isConnected() && !client->remoteAddress().isNull()
                ? client->remoteAddress().toString().toLatin1() + ' ' + lastField(client->serverName())
                : QByteArray();
            QMetaObject::invokeMethod(m_application, [this, line] { reportUpstream(line); }, Qt::QueuedConnection);
        };
        for (auto signal : {&UPnPClient::statusChanged, &UPnPClient::remoteAddressChanged, &UPnPClient::serverNameChanged})
            QObject::connect(client, signal, client, upstreamChanged, Qt::DirectConnection);
    }

    void reportPorts(const QList<PortMappingEntry> &entries)
    {
        QHash<QByteArray, QByteArray> lines;
        for (const PortMappingEntry &entry : entries) {
            const QByteArray key = portKey(entry);
            const QByteArray line = portLine(entry);
            if (lines.contains(key))
                continue;
            lines.insert(key, line);
            if (m_ports.value(key) != line)
                std::printf("port %s\n", line.constData());
        }
        for (auto it = m_ports.cbegin(); it != m_ports.cend(); ++it)
            if (!lines.contains(it.key()))
                std::printf("port %s gone\n", it.key().constData());
        m_ports = lines;
        std::fflush(stdout);
    }

    // An empty line: not connected (nothing printed, but the next connection is).
    void reportUpstream(const QByteArray &line)
    {
        if (line == m_upstream)
            return;
        m_upstream = line;
        if (line.isEmpty())
            return;
        std::printf("upstream %s\n", line.constData());
        std::fflush(stdout);
    }

    void reportWireless()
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

    // Prints what changed in the user table since the last report. The table is gone after
    // close(), so nothing is read once the run is finishing.
    void reportUsers()
    {
        if (m_finished)
            return;
        const QHash<quint32, UserRecord> users = m_worker->arpTable()->users();
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            const QByteArray line = userLine(it.key(), it.value());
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
            std::printf("user %s gone\n", qPrintable(addressText(it.key())));
            it = m_listed.erase(it);
        }
        std::fflush(stdout);
    }

    // The quit is queued, so lines the worker reported before close() are printed first.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        QMetaObject::invokeMethod(m_worker, "close", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_application, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    QCoreApplication *m_application;
    QThread m_thread;
    SpotWorker *m_worker = new SpotWorker;
    bool m_finished = false;
    QHash<quint32, QByteArray> m_listed; // the last line printed per user address
    QHash<QByteArray, QByteArray> m_ports; // the last line printed per external port
    QByteArray m_upstream;                 // the last upstream line printed, or empty
};

} // namespace

int main(int argc, char *argv[])
{
    setApplicationIdentity();
    // Before any network access, as in the program: the proxy policy of the settings.
    NetworkProxyFactory::install();
    QCoreApplication application(argc, argv);

    const QStringList missing = missingNetworkPrivileges();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "tarnwick-headless: sharing needs root or the capabilities CAP_NET_ADMIN, "
                             "CAP_NET_RAW, CAP_BPF and CAP_NET_BIND_SERVICE; missing: %s\n",
                     qPrintable(missing.join(QStringLiteral(", "))));
        return 1;
    }

    HeadlessRun run(&application);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, [&run] { run.quitRequested(); });
    run.begin();
    return application.exec();
}
