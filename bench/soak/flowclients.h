// SPDX-License-Identifier: GPL-3.0-or-later
// FlowClients: many concurrent checked TCP and UDP flows from one host to a FlowServer.
#pragma once

#include "bench/soak/soakio.h"
#include "bench/soak/soakwire.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Keeps `tcpFlows` TCP and `udpFlows` UDP flows open at once (soakwire.h describes what they
// carry), each a paced series of rounds, one round per `intervalMs` or so; a flow that ends
// is replaced by a new one. New flows are opened gradually over the first `rampSeconds`.
// After `seconds` (or once `stop` is set) no flow starts any more; running flows get up to
// `drainSeconds` to finish and the rest are cut (neither completed nor failed).
//
// A TCP flow fails when its connection is refused, reset, ends early, or makes no progress
// for 60 seconds; a UDP flow fails when none of its datagrams is answered. A UDP exchange
// unanswered within 3 seconds counts as lost, and the flow goes on with the next one.
// Every 10 seconds and at the end it prints one line:
//   flows tcp_open=.. udp_open=.. completed=.. failed=.. cut=.. bytes_checked=..
//         corrupt_bytes=.. datagrams_lost=.. misdelivered=..
// (the last with "flows final"). The first failures are described on standard error.
class FlowClients
{
public:
    struct Settings {
        std::string server;
        std::vector<std::uint16_t> tcpPorts;
        std::vector<std::uint16_t> udpPorts;
        int tcpFlows = 0;
        int udpFlows = 0;
        int seconds = 60;
        int rampSeconds = 20;
        int drainSeconds = 20;
        int intervalMs = 1000;
        int tcpRoundsMin = 5, tcpRoundsMax = 30;
        int udpRoundsMin = 30, udpRoundsMax = 90;
        int upChunk = 200;
        int downChunk = 1200;
        int udpPayload = 200;
    };

    struct Totals {
        std::uint64_t tcpCompleted = 0;
        std::uint64_t udpCompleted = 0;
        std::uint64_t failed = 0;
        std::uint64_t cut = 0;
        std::uint64_t bytesChecked = 0;
        std::uint64_t corruptBytes = 0;
        std::uint64_t datagramsLost = 0;
        std::uint64_t misdelivered = 0;
    };

    explicit FlowClients(Settings settings);
    ~FlowClients();
    // Runs the whole time; the totals at the end.
    Totals run(const volatile std::sig_atomic_t &stop);

private:
    struct Flow;
    enum class Phase { Connecting, Running, Waiting };

    void openFlows(std::int64_t now, int budget);
    bool openTcp(std::int64_t now);
    bool openUdp(std::int64_t now);
    void handle(std::uint64_t id, std::uint32_t events, std::int64_t now);
    void tcpReadable(Flow &flow, std::int64_t now);
    bool tcpSend(Flow &flow);
    void tcpTakeDown(Flow &flow, const std::uint8_t *data, std::size_t length);
    void udpReadable(Flow &flow, std::int64_t now);
    void startRound(Flow &flow, std::int64_t now);
    void roundDone(Flow &flow, std::int64_t now);
    void timers(std::int64_t now);
    void finish(std::uint64_t id, bool completed, const std::string &why);
    void schedule(Flow &flow, std::int64_t due);
    void report(const char *what) const;
    std::uint16_t pick(const std::vector<std::uint16_t> &ports);

    Settings m_settings;
    SoakIo::Poller m_poller;
    std::unordered_map<std::uint64_t, std::unique_ptr<Flow>> m_flows;
    using Timer = std::pair<std::int64_t, std::uint64_t>; // due, flow id
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    std::mt19937_64 m_random;
    std::uint64_t m_nextId = 1;
    std::int64_t m_start = 0;
    std::uint64_t m_salt;
    int m_tcpOpen = 0;
    int m_udpOpen = 0;
    int m_failuresShown = 0;
    Totals m_totals;
    std::vector<std::uint8_t> m_buffer;
};
