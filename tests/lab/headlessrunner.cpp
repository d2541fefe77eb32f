// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-headless in a lab host: its settings, its start and stop, and the lines it prints.
#include "tests/lab/headlessrunner.h"

#include "tests/lab/lab.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

namespace {

// Where the program keeps its settings below XDG_CONFIG_HOME: organisation/application.
const QString kSettingsFile = QStringLiteral("Orrinsby/Tarnwick.conf");
// output() returns a reference, so before any start it needs an empty array that outlives the
// call.
const QByteArray kNoOutput;

} // namespace

HeadlessRunner::HeadlessRunner(Lab &lab, const QString &host, const QString &program)
    : m_lab(lab)
    , m_host(host)
    , m_program(program)
{
}

HeadlessRunner::~HeadlessRunner()
{
    // Lab::stop sends SIGTERM and kills only after 10 seconds, giving the runner time to undo its
    // setup; the QProcess itself stays with the lab.
    if (running())
        Lab::stop(m_process, 10000);
}

bool HeadlessRunner::start(const Options &options)
{
    // An invalid m_config means the temporary folder could not be made; a second start while the
    // first process still runs is refused.
    if (!m_config.isValid() || running())
        return false;
    {
        // The store lives in its own scope so the file is written and closed before the process is
        // started to read it.
        QSettings store(m_config.filePath(kSettingsFile), QSettings::IniFormat);
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            store.setValue("options/" + it.key(), it.value());
        store.sync();
        if (store.status() != QSettings::NoError)
            return false;
    }
    QStringList command{"env", "XDG_CONFIG_HOME=" + m_config.path()};
    if (!m_user.isEmpty()) {
        // setpriv changes user and groups and then runs the command in its own process, so
        // the runner keeps the process id the lab stops.
        if (QProcess::execute("chown", {"-R", m_user, m_config.path()}) != 0)
            return false;
        // setpriv wraps env, so the user change happens first and env then sets XDG_CONFIG_HOME
        // for the program.
        command = QStringList{"setpriv", "--reuid=" + m_user, "--regid=" + m_user, "--init-groups", "--"} + command;
    }
    // The final order is wrapper, setpriv, env XDG_CONFIG_HOME=..., the extra NAME=value entries
    // (taken by env), the program and its arguments.
    m_process = m_lab.start(m_host, m_wrapper + command + m_environment + QStringList{m_program} + m_arguments);
    // A fresh reader per start, so output positions count from the latest start's first line.
    m_lines = std::make_unique<ProcessLines>(m_process, ProcessLines::Channels::StandardOutput);
    // m_process stays set even when this returns false, so stop() and waitForExit() can still look
    // at it.
    return m_process->state() != QProcess::NotRunning;
}

int HeadlessRunner::waitFor(const QByteArray &text, int timeoutMs, int from)
{
    // Gives -1 before the first start, when there is nothing to wait on.
    return m_lines ? m_lines->waitFor(text, timeoutMs, from) : -1;
}

void HeadlessRunner::read()
{
    if (m_lines)
        m_lines->read();
}

bool HeadlessRunner::stop(int timeoutMs)
{
    if (!m_process)
        return false;
    m_process->terminate();
    return waitForExit(timeoutMs);
}

bool HeadlessRunner::waitForExit(int timeoutMs, int exitCode)
{
    if (!m_process)
        return false;
    // An already ended process skips waiting; a crash gives NormalExit false and so false.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs))
        return false;
    // Takes in the last lines printed before the exit, so output() is complete afterwards.
    read();
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == exitCode;
}

QByteArray HeadlessRunner::errorOutput()
{
    // Kept in m_errorOutput because each readAllStandardError() empties the process's buffer.
    if (m_process)
        m_errorOutput += m_process->readAllStandardError();
    return m_errorOutput;
}

bool HeadlessRunner::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

const QByteArray &HeadlessRunner::output() const
{
    return m_lines ? m_lines->seen() : kNoOutput;
}

QByteArrayList HeadlessRunner::states(int from) const
{
    QByteArrayList states;
    // E.g. "state Started\nevent NoInternet\nstate Stopped" gives ["Started", "Stopped"]; mid(6)
    // drops the "state " prefix.
    for (const QByteArray &line : output().mid(from).split('\n'))
        if (line.startsWith("state "))
            states << line.mid(6);
    return states;
}

int HeadlessRunner::count(const QByteArray &line) const
{
    // Counts over the whole output, not from a position, and only whole lines that match exactly.
    return int(output().split('\n').count(line));
}

QStringList HeadlessRunner::engineTaps() const
{
    QStringList names;
    // `ip -j` prints a JSON array with one object per link, whose "ifname" names it.
    const QByteArray json = m_lab.ip(m_host, {"-j", "link", "show"}).out;
    for (const QJsonValue &link : QJsonDocument::fromJson(json).array()) {
        const QString name = link.toObject().value("ifname").toString();
        if (name.startsWith(QLatin1String("twk")))
            names << name;
    }
    return names;
}
