// SPDX-License-Identifier: GPL-3.0-or-later
// The radio simulator run by a test.
#include "tests/lab/radiosimulator.h"

#include <QUrl>

// Runs the simulator as a child process and talks to it one line at a time. start() launches it
// and waits for "ready" on standard output. command() writes one line to its input and takes the
// next output line as the answer. stop() closes its input, then escalates to terminate and kill if
// the process does not exit. Standard error is a separate channel, so errors() reads it without it
// mixing into the answers.
RadioSimulator::RadioSimulator(const QString &program)
    : m_program(program)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

RadioSimulator::~RadioSimulator()
{
    stop();
}

bool RadioSimulator::start(const QStringList &arguments, int timeoutMs)
{
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // The reader watches standard output only. If "ready" does not come within timeoutMs, start()
    // returns false and leaves the process running for stop() to end.
    m_lines = std::make_unique<ProcessLines>(&m_process, ProcessLines::Channels::StandardOutput);
    return m_lines->next("ready", timeoutMs) == "ready";
}

QByteArray RadioSimulator::command(const QByteArray &line, int timeoutMs)
{
    if (!running())
        return "error not running";
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(1000);
    // next() is given no pattern. Its empty result, whether from a timeout or otherwise, becomes
    // "error no answer".
    const QByteArray ok = m_lines->next(QByteArray(), timeoutMs);
    return ok.isEmpty() ? QByteArray("error no answer") : ok;
}

bool RadioSimulator::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    // Closing the input is the request to end. A run that needs terminate or kill counts as
    // failure, even though it does end.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void RadioSimulator::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool RadioSimulator::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

QByteArray RadioSimulator::errors()
{
    return m_process.readAllStandardError();
}

QString RadioSimulator::field(const QString &key, const QString &value)
{
    return key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}
