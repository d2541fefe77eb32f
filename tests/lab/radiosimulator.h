// SPDX-License-Identifier: GPL-3.0-or-later
// The radio simulator run by a test: started with its world, told what to change, ended.
#pragma once

#include "tests/lab/processlines.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Starts `tarnwick-radiosim` with descriptions (see tests/radiosim/simworld.h) and waits
// for its "ready". command() sends one line and returns its answer ("ok" or "error ...").
// The destructor closes the simulator's input, which ends it; it then removes everything it
// made. Its standard error stays readable for failure messages.
class RadioSimulator
{
public:
    explicit RadioSimulator(const QString &program);
    ~RadioSimulator();
    RadioSimulator(const RadioSimulator &) = delete;
    RadioSimulator &operator=(const RadioSimulator &) = delete;

    bool start(const QStringList &arguments, int timeoutMs = 30000);
    QByteArray command(const QByteArray &line, int timeoutMs = 15000);
    // Ends it and waits; true when it ended by itself with exit code 0.
    bool stop(int timeoutMs = 20000);
    // Kills it (SIGKILL), as a crash would: its sockets and air stay behind until the next
    // simulator starts and sweeps them.
    void kill();
    bool running() const;
    QByteArray errors();

    // A description word with its value percent-encoded: key=value.
    static QString field(const QString &key, const QString &value);

private:
    QProcess m_process;
    std::unique_ptr<ProcessLines> m_lines;
    QString m_program;
};
