// SPDX-License-Identifier: GPL-3.0-or-later
// HeadlessRun: one sharing run of the spot worker on a thread of its own, reported line by line.
#pragma once

#include "upnp/portmappingentry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QThread>
#include <QTimer>

class QCoreApplication;
class SpotWorker;
class UPnPService;

// How this works: begin() starts the worker's thread, initialises the worker there (a
// blocking queued call), connects the reports and queues start(). Every change is printed as
// one line on standard output and flushed at once:
//   state <name>, event <name>, error <name>                      the worker
//   user <address> <mac> <host name>, user <address> gone         the user table
//   port <external>/<TCP|UDP> <client>:<port> <description>,
//   port <external>/<TCP|UDP> gone, upstream <address> <name>     UPnP
//   hostednetwork <state>, hostednetwork available true|false,
//   wyndlink <state>, wyndlink available true|false,
//   wificonnect <state>, wificonnect error ConnectionError <code> the wireless objects
//   nat tcp=<n> udp=<n> icmp=<n>                                   the translation tables'
//                                                                  sizes, when asked for
// A configuration error also says on standard error, in plain words, which setting is wrong
// and where the settings file is. Values of objects that live in the worker's thread are
// copied there as they change and printed here. The run ends (the event loop quits) once the
// worker is back in Stopped, whether quitRequested() or the worker itself stopped it.
class HeadlessRun
{
public:
    // Exit codes of the runner.
    enum ExitCode { Stopped = 0, MissingPrivileges = 1, ConfigurationFailed = 2, BadCommandLine = 3 };

    explicit HeadlessRun(QCoreApplication *application);
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun &) = delete;
    HeadlessRun &operator=(const HeadlessRun &) = delete;

    // With seconds > 0, the sizes of the translation tables are printed that often (for
    // tests and benchmarks that watch them). Before begin().
    void setStatisticsInterval(int seconds);
    void begin();
    // Stops the worker; what it reported until then is printed before the run ends.
    void quitRequested();
    // Stopped, or ConfigurationFailed when the start found the configuration wrong.
    ExitCode exitCode() const { return m_exitCode; }

private:
    void watchWorker();
    void watchUPnP(UPnPService *service);
    void watchWireless();
    void reportConfigurationError();
    void reportPorts(const QList<PortMappingEntry> &entries);
    void reportUpstream(const QByteArray &line);
    void reportUsers();
    void reportStatistics();
    void finish();

    QCoreApplication *m_application;
    QThread m_thread;
    SpotWorker *m_worker;
    QTimer m_statistics;
    bool m_finished = false;
    ExitCode m_exitCode = Stopped;
    QHash<quint32, QByteArray> m_listed;   // the last line printed per user address
    QHash<QByteArray, QByteArray> m_ports; // the last line printed per external port
    QByteArray m_upstream;                 // the last upstream line printed, or empty
};
