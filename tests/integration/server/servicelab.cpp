// SPDX-License-Identifier: GPL-3.0-or-later
// The maker's service, an HTTP proxy and a SOCKS 5 proxy in a lab host, and the probe beside.
#include "tests/integration/server/servicelab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Builds the tinyproxy configuration: it listens on kProxyAddress at kHttpProxyPort, asks every
// client for basic authentication with kProxyUser and kProxyPassword, and allows CONNECT only to
// ports 443 and 80.
QByteArray tinyproxyConfig()
{
    return QByteArray("Port ") + QByteArray::number(ServiceLab::kHttpProxyPort) + "\nListen "
           + ServiceLab::kProxyAddress + "\nTimeout 60\nMaxClients 20\nBasicAuth " + ServiceLab::kProxyUser + ' '
           + ServiceLab::kProxyPassword + "\nConnectPort 443\nConnectPort 80\nLogLevel Info\n";
}

// Stores the reason and returns false, so that callers can give up with a single `return
// fail(...)`; `why` must not be null.
bool fail(QString *why, const QString &text)
{
    *why = text;
    return false;
}

// Writes booleans as "true" or "false" and every other value as its string form in UTF-8, for one
// key=value line of the settings file.
QByteArray iniValue(const QVariant &value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? "true" : "false";
    return value.toString().toUtf8();
}

} // namespace

QByteArray ServiceLab::Run::value(const QByteArray &prefix) const
{
    const QByteArrayList found = values(prefix);
    return found.isEmpty() ? QByteArray() : found.first();
}

// A line equal to the prefix yields an empty entry, and a line starting with the prefix and a
// space yields the rest. For example, the line "prompts 2" gives values("prompts") == {"2"}, while
// a line such as "promptsX 1" matches nothing.
QByteArrayList ServiceLab::Run::values(const QByteArray &prefix) const
{
    QByteArrayList found;
    for (const QByteArray &line : lines) {
        if (line == prefix)
            found << QByteArray("");
        else if (line.startsWith(prefix + ' '))
            found << line.mid(prefix.size() + 1);
    }
    return found;
}

// Takes the first word after "finished": the line "finished X {"code":0}" gives "X".
QByteArray ServiceLab::Run::finishedError() const
{
    return value("finished").split(' ').value(0);
}

// Takes everything after the first space, so the line above gives {"code":0}. If there is no
// space, indexOf returns -1 and mid(0) returns the whole rest.
QByteArray ServiceLab::Run::finishedObject() const
{
    const QByteArray rest = value("finished");
    return rest.mid(rest.indexOf(' ') + 1);
}

// Gives a failure message with every stdout line plus the last 600 bytes of stderr.
QString ServiceLab::Run::describe() const
{
    return QString::fromUtf8(lines.join('\n') + "\n[stderr] " + err.right(600));
}

// An update offer whose url is downloadUrl("files", "setup") with the default scheme, so a file
// stored by addDownload("setup", ...) is what gets downloaded.
QJsonObject ServiceLab::offer(const QString &version) const
{
    return QJsonObject{{"code", 0},
                       {"version", version},
                       {"url", downloadUrl("files", "setup")},
                       {"hash", "0123456789abcdef0123456789abcdef"}};
}

// Returns a copy of `more` with "answer" set; this replaces any "answer" already in `more`.
QJsonObject ServiceLab::scenario(const QJsonObject &answer, const QJsonObject &more)
{
    QJsonObject scenario = more;
    scenario.insert("answer", answer);
    return scenario;
}

ServiceLab::ServiceLab(const QString &serviceHost)
    : m_serviceHost(serviceHost)
{
}

bool ServiceLab::start(QString *why)
{
    if (!m_dir.isValid())
        return fail(why, "no scratch folder");
    // Refuses to start when the machine's own /etc/hosts already names the service host.
    if (ServerLab::readFile("/etc/hosts").contains(m_serviceHost.toUtf8()))
        return fail(why, "the machine's own /etc/hosts names " + m_serviceHost);
    m_pc = m_lab.addHost("pc");
    m_service = m_lab.addHost("service");
    if (m_pc.isEmpty() || m_service.isEmpty())
        return fail(why, "cannot make the hosts");
    m_lab.addLink(m_pc, "eth0", m_service, "eth0");
    m_lab.addLink(m_pc, "eth1", m_service, "eth1");
    m_lab.addAddress(m_pc, "eth0", "198.51.100.2/24");
    m_lab.addAddress(m_service, "eth0", "198.51.100.1/24");
    m_lab.addAddress(m_pc, "eth1", "203.0.113.2/24");
    m_lab.addAddress(m_service, "eth1", "203.0.113.1/24");
    for (const QString &host : {m_pc, m_service}) {
        m_lab.writeEtcFile(host, "hosts", "127.0.0.1 localhost\n198.51.100.1 " + m_serviceHost.toUtf8() + "\n");
        m_lab.writeEtcFile(host, "resolv.conf", "nameserver 127.0.0.1\n");
    }
    if (!m_lab.ping(m_pc, "198.51.100.1", 1, 2) || !m_lab.ping(m_pc, kProxyAddress, 1, 2))
        return fail(why, "the hosts cannot reach each other");
    const Lab::Result resolved = m_lab.run(m_pc, {"getent", "hosts", m_serviceHost});
    if (resolved.out.split(' ').value(0) != "198.51.100.1")
        return fail(why, "the probe's host does not resolve " + m_serviceHost + " to the service");

    // A self-signed certificate, valid for two days, for a common name other than the service
    // host.
    const Lab::Result certificate = m_lab.run(m_pc, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                     "-keyout", m_dir.path("tls.key"), "-out", m_dir.path("tls.crt"),
                                                     "-days", "2", "-subj", "/CN=not-the-service.example"});
    if (certificate.exitCode != 0)
        return fail(why, "openssl req: " + QString::fromLocal8Bit(certificate.err));
    // The default scenario answers code 0 with version 2.0.1 until a test calls setScenario.
    if (!QDir().mkpath(m_dir.path("state/files")) || !QDir().mkpath(tempFolder())
        || !setScenario(QJsonObject{{"answer", QJsonObject{{"code", 0}, {"version", "2.0.1"}}}})
        || !m_dir.write("tinyproxy.conf", tinyproxyConfig()))
        return fail(why, "cannot write the service's files");

    // The service, tinyproxy and microsocks start in that order. The && chain stops at the first
    // one that fails to listen, leaving its reason in `why`.
    return startPeer({kPython, TESTSERVICE_PY, "--address", "198.51.100.1", "--cert", m_dir.path("tls.crt"), "--key",
                      m_dir.path("tls.key"), "--signing-key", TARNWICK_TEST_DATA "/server/development-private-key.pem",
                      "--state", m_dir.path("state")},
                     "443", why)
           && startPeer({"tinyproxy", "-d", "-c", m_dir.path("tinyproxy.conf")}, QString::number(kHttpProxyPort), why)
           && startPeer({"microsocks", "-i", kProxyAddress, "-p", QString::number(kSocksPort), "-u", kProxyUser, "-P",
                         kProxyPassword},
                        QString::number(kSocksPort), why);
}

// Started in the service's host; ready once something listens on `port` there.
bool ServiceLab::startPeer(const QStringList &command, const QString &port, QString *why)
{
    QProcess *process = m_lab.start(m_service, command);
    QElapsedTimer clock;
    clock.start();
    // Checks every 100 ms for up to 10 s and gives up early once the process has exited. ss with
    // -H prints no header line, so any output means a TCP socket is listening on the port.
    while (!clock.hasExpired(10000)) {
        if (process->state() == QProcess::NotRunning)
            break;
        const Lab::Result listening = m_lab.run(m_service, {"ss", "-Hltn", "sport = :" + port});
        if (listening.exitCode == 0 && !listening.out.trimmed().isEmpty())
            return true;
        QThread::msleep(100);
    }
    *why = command.first() + " does not listen on port " + port + ": " + process->readAllStandardError();
    return false;
}

bool ServiceLab::setScenario(const QJsonObject &scenario)
{
    return m_dir.write("state/answer.json", QJsonDocument(scenario).toJson());
}

bool ServiceLab::addDownload(const QString &name, const QByteArray &content)
{
    return m_dir.write("state/files/" + name, content);
}

QString ServiceLab::downloadUrl(const QString &kind, const QString &name, const QString &scheme) const
{
    return scheme + "://" + m_serviceHost + '/' + kind + (name.isEmpty() ? QString() : '/' + name);
}

QList<QJsonObject> ServiceLab::requests() const
{
    QList<QJsonObject> list;
    QFile log(m_dir.path("state/requests.log"));
    // A missing log yields an empty list. A line that is not valid JSON yields an empty object,
    // which keeps the order of the entries.
    if (!log.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray &line : log.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            list << QJsonDocument::fromJson(line).object();
    return list;
}

void ServiceLab::clearRequests()
{
    // Removes the log, so that the next requests() call lists only later requests.
    QFile::remove(m_dir.path("state/requests.log"));
}

QString ServiceLab::installerFolder(const QString &cache) const
{
    // The installer folder lies below the cache folder that was passed to probe as XDG_CACHE_HOME.
    return m_dir.path(cache + "/Orrinsby/Tarnwick/update");
}

ServiceLab::Run ServiceLab::probe(const QStringList &arguments, const Settings &settings,
                                  const Environment &environment, const QString &cache, int timeoutMs)
{
    // The settings go into the [networkSettings] group of the file that the probe finds through
    // XDG_CONFIG_HOME. Each call rewrites the whole file.
    QByteArray ini = "[networkSettings]\n";
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ini += it.key().toUtf8() + '=' + iniValue(it.value()) + '\n';
    Run run;
    if (!m_dir.write("config/Orrinsby/Tarnwick.conf", ini)) {
        // On this failure exitCode keeps its default value and no lines are recorded.
        run.err = "cannot write the settings";
        return run;
    }
    // env -i clears the inherited environment, so the probe sees only these variables plus
    // `environment`, which is added after them and can therefore override them.
    QStringList command{"env", "-i", "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + m_dir.path("config"),
                        "XDG_CACHE_HOME=" + m_dir.path(cache), "TMPDIR=" + tempFolder()};
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        command << it.key() + '=' + it.value();
    command << SERVER_PROBE << arguments;
    const Lab::Result result = m_lab.run(m_pc, command, timeoutMs);
    run.exitCode = result.exitCode;
    run.err = result.err;
    // Blank lines are dropped, so `lines` holds only what the probe printed.
    for (const QByteArray &line : result.out.split('\n'))
        if (!line.isEmpty())
            run.lines << line;
    return run;
}
