// SPDX-License-Identifier: GPL-3.0-or-later
// MappingWatch: UPnP port mappings added with short leases, probed from outside until they lapse.
#pragma once

#include "bench/soak/soakio.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Runs inside a device's host behind the hotspot. Every `addEveryMs` it asks the hotspot's
// gateway (with miniupnpc's upnpc, found once by its search) for a mapping of a free slot,
// TCP or UDP, with a lease of leaseMin..leaseMax seconds, and answers on the mapped ports
// itself (an echo, on a thread of its own). From the Internet host (`internetHost`, entered
// for each probe) it probes every live mapping through the hotspot's public address, each
// probe from a source port not used for over an hour (so from a new remote endpoint), and it follows the runner's output (`runnerLog`) for the
// "port <external>/<TCP|UDP> gone" lines.
//
// A mapping is lost when, more than kMarginSeconds before its lease runs out, the runner
// reports it gone or three probes in a row go unanswered. It has expired when it is reported
// gone after that; it overstayed when no such line came within 25 seconds after the lease
// ran out (the gateway sweeps its leases every 10 seconds), or when a probe still reached
// the device after it was reported gone. Prints every 10 seconds and at the end:
//   mappings added=.. expired=.. lost=.. overstayed=.. add_failures=.. probes=.. probe_failures=..
class MappingWatch
{
public:
    struct Settings {
        std::string clientAddress;
        std::string publicAddress;
        std::string internetHost;
        std::string runnerLog;
        int seconds = 60;
        int slots = 8;               // of each protocol
        std::uint16_t udpExternal = 20000;
        std::uint16_t tcpExternal = 21000;
        std::uint16_t internalBase = 9000; // UDP and TCP ports internalBase + slot
        int leaseMin = 20;
        int leaseMax = 60;
        int addEveryMs = 3000;
    };
    static constexpr int kMarginSeconds = 3;

    explicit MappingWatch(Settings settings);
    ~MappingWatch();
    // False when the echo sockets or the gateway could not be found.
    bool prepare();
    // True when nothing was lost or overstayed.
    bool run(const volatile std::sig_atomic_t &stop);

private:
    struct Mapping {
        bool tcp = false;
        int slot = 0;
        bool active = false;
        int lease = 0;
        double askedAt = 0;    // wall seconds before the request went out
        double grantedAt = 0;  // ... and once it was granted
        double goneAt = 0;     // when the runner reported it gone (0: not yet)
        double nextProbe = 0;
        int failuresInRow = 0;
        bool lost = false;
        bool checkedClosed = false;
    };

    void echoLoop();
    bool findGateway();
    void addOne(double now);
    void probeDue(double now);
    bool probe(const Mapping &mapping);
    // Binds the probe's socket to the next source port in turn that is free.
    bool bindFreshPort(int fd);
    void followRunner(double now);
    void reapStale(double now);
    void report(const char *what) const;
    std::uint16_t externalPort(const Mapping &mapping) const;

    Settings m_settings;
    std::string m_descriptionUrl;
    std::vector<Mapping> m_mappings;
    std::vector<SoakIo::Fd> m_echoSockets;
    std::thread m_echoThread;
    std::atomic<bool> m_echoStop{false};
    std::mt19937 m_random;
    std::int64_t m_logOffset = 0;
    std::string m_logRest;
    std::uint64_t m_added = 0, m_expired = 0, m_lost = 0, m_overstayed = 0, m_addFailures = 0;
    std::uint64_t m_probes = 0, m_probeFailures = 0;
    std::uint16_t m_nextProbePort = 32768;
};
