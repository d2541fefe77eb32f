// SPDX-License-Identifier: GPL-3.0-or-later
// GroupOwner: the Wi-Fi Direct access point as a persistent P2P group of wpa_supplicant.
#pragma once

#include "wyndlink/ctrlchannel.h"
#include "wyndlink/report.h"
#include "wyndlink/resultcode.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How it works (the words are in p2pprotocol.h): start() finds the first P2P device in the
// control directory that takes a connection, attaches a monitor to it (handed to the
// library's thread through takeMonitorChange()), adds the group's network block
// (GroupNetwork) and asks for the group. The daemon's answers
// and events come back as reports (takeReports()), which the library's thread hands to
// the callbacks.
//
// Phases and their reports: Created (after init, or after a start that failed in one of
// its steps) -> Starting (the daemon took P2P_GROUP_ADD; report Created) -> Started
// (P2P-GROUP-STARTED of a group owner; report Started) -> Stopped (stop(), or the group
// removed on request; report Stopped) or Aborted (see GroupOutcome; report Aborted). A
// start without any P2P device, or one the daemon refuses, ends in Aborted at once.
// stop() in Created or Starting reports Stopped at once; a group that starts after its
// start was given up is removed when it shows up. Stations are reported once per
// association while the group runs. The network block goes when the group ends. While a
// group starts or runs, the P2P device is looked at every second: a socket that is gone or
// refuses (its daemon ended) aborts it, radio not available.
//
// Not thread-safe: the library calls it with its process-wide lock held.
class GroupOwner
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Created, Starting, Started, Stopped, Aborted };

    explicit GroupOwner(std::string controlDirectory);
    ~GroupOwner();

    // `ssid` 1 to 32 bytes, `passphrase` 8 to 63 bytes (checked by the caller).
    StepResult start(const std::string &ssid, const std::string &passphrase, Clock::time_point now);
    StepResult stop();
    // Takes a running group away without a report, and lets the device go.
    void close();
    // A start failed before it reached the daemon (a name or passphrase it refused): like a
    // start that fails in a later step, it leaves the access point Created, so that a stop
    // reports it stopped. A group that runs or is starting is left as it is.
    void startRefused();

    Phase phase() const { return m_phase; }
    const std::string &groupInterface() const { return m_group; }

    // The library's thread: a monitor to listen on from now (null: none); no value when
    // it stays as it is.
    std::optional<std::unique_ptr<CtrlChannel>> takeMonitorChange();
    void handleMessage(const std::string &message);
    // The monitor's socket failed.
    void monitorFailed();
    void tick(Clock::time_point now);
    // When tick() wants to run next; no value: only when something arrives.
    std::optional<Clock::time_point> nextTick() const;
    std::deque<Report> takeReports();

    // The P2P devices whose sockets are in `directory`, in name order.
    static std::vector<std::string> deviceNames(const std::string &directory);
    // The group interfaces of radio `radio` whose sockets are in `directory`.
    static std::vector<std::string> groupNames(const std::string &directory, const std::string &radio);

private:
    enum class Opened { Yes, NoDevice };

    StepResult openDevice(Opened *opened);
    void dropDevice();
    std::string devicePath() const;
    StepResult request(const std::string &command, int step, std::string *reply = nullptr);
    void removeNetwork();
    std::string radioName() const;
    bool radioDisabled();
    bool radioBusy() const;
    bool answers();
    void report(const Report &report) { m_reports.push_back(report); }
    void abort(const Report &report);
    void endGroup();
    void groupStarted(const std::string &interfaceName);
    void groupRemoved(const std::string &interfaceName, const std::string &reason);

    std::string m_directory;
    Phase m_phase = Phase::Created;
    std::string m_deviceName;
    CtrlChannel m_device;                                    // commands, under the lock
    std::optional<std::unique_ptr<CtrlChannel>> m_monitorChange;
    int m_networkId = -1;
    std::string m_group;
    bool m_abandoned = false; // a requested group that must go once it starts
    std::set<std::string> m_stations;
    Clock::time_point m_startDeadline;
    Clock::time_point m_nextLook;
    std::deque<Report> m_reports;
};
