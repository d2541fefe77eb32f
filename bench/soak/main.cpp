// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick_soak: the load and the checks of the soak (bench/soak/run.sh) and of the fault tests.
//
//   tarnwick_soak server  --address A --tcp-ports P-Q --udp-ports P-Q
//   tarnwick_soak clients --server A --tcp-ports P-Q --udp-ports P-Q --tcp-flows N --udp-flows N
//                         [--seconds S] [--ramp S] [--drain S] [--interval-ms M]
//                         [--tcp-rounds MIN-MAX] [--udp-rounds MIN-MAX] [--up-chunk B]
//                         [--down-chunk B] [--udp-payload B]
//   tarnwick_soak mappings --client-address A --public A --internet-host NS --runner-log F
//                         [--seconds S] [--slots N] [--lease MIN-MAX] [--add-every-ms M]
//   tarnwick_soak leases  LOG
//   tarnwick_soak flood   --target A --ports P-Q --destinations N [--source-ports P-Q]
//                         [--rate PPS] [--seconds S] [--protocol udp|tcp]
//
// Each prints its figures as "<what> key=value ..." lines (see the classes); the last line
// of clients, mappings and leases is its final tally, and the exit code is 0 when that tally
// shows no fault (no corrupt or misdelivered byte; no mapping lost or overstayed; no
// address handed out twice). SIGINT and SIGTERM end a run early with its tally.
#include "bench/soak/flooder.h"
#include "bench/soak/flowclients.h"
#include "bench/soak/flowserver.h"
#include "bench/soak/leaseledger.h"
#include "bench/soak/mappingwatch.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0; // set by SIGINT/SIGTERM; the one thing a handler may touch

void onSignal(int)
{
    g_stop = 1;
}

void catchStopSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// "--key value" pairs; false on a word that is not such a pair.
bool options(int argc, char **argv, int from, std::map<std::string, std::string> &out)
{
    for (int i = from; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
            return false;
        out[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

int number(const std::map<std::string, std::string> &o, const char *key, int fallback)
{
    const auto found = o.find(key);
    return found == o.end() ? fallback : std::atoi(found->second.c_str());
}

std::string text(const std::map<std::string, std::string> &o, const char *key)
{
    const auto found = o.find(key);
    return found == o.end() ? std::string() : found->second;
}

// "MIN-MAX" or "N" into two numbers.
void span(const std::map<std::string, std::string> &o, const char *key, int &low, int &high)
{
    const std::string value = text(o, key);
    if (value.empty())
        return;
    const std::size_t dash = value.find('-');
    low = std::atoi(value.substr(0, dash).c_str());
    high = dash == std::string::npos ? low : std::atoi(value.substr(dash + 1).c_str());
    if (high < low)
        high = low;
}

int server(const std::map<std::string, std::string> &o)
{
    FlowServer server(text(o, "address"), SoakIo::portRange(text(o, "tcp-ports")), SoakIo::portRange(text(o, "udp-ports")));
    if (!server.listen())
        return 1;
    std::printf("server ready\n");
    std::fflush(stdout);
    server.run(g_stop);
    return 0;
}

int clients(const std::map<std::string, std::string> &o)
{
    FlowClients::Settings s;
    s.server = text(o, "server");
    s.tcpPorts = SoakIo::portRange(text(o, "tcp-ports"));
    s.udpPorts = SoakIo::portRange(text(o, "udp-ports"));
    s.tcpFlows = number(o, "tcp-flows", 0);
    s.udpFlows = number(o, "udp-flows", 0);
    s.seconds = number(o, "seconds", s.seconds);
    s.rampSeconds = number(o, "ramp", s.rampSeconds);
    s.drainSeconds = number(o, "drain", s.drainSeconds);
    s.intervalMs = number(o, "interval-ms", s.intervalMs);
    span(o, "tcp-rounds", s.tcpRoundsMin, s.tcpRoundsMax);
    span(o, "udp-rounds", s.udpRoundsMin, s.udpRoundsMax);
    s.upChunk = number(o, "up-chunk", s.upChunk);
    s.downChunk = number(o, "down-chunk", s.downChunk);
    s.udpPayload = number(o, "udp-payload", s.udpPayload);
    if ((s.tcpFlows > 0 && s.tcpPorts.empty()) || (s.udpFlows > 0 && s.udpPorts.empty()) || s.upChunk <= 0
        || s.upChunk > 65535 || s.downChunk <= 0 || s.tcpRoundsMin < 1 || s.udpRoundsMin < 1) {
        std::fprintf(stderr, "clients: bad settings\n");
        return 2;
    }
    const FlowClients::Totals totals = FlowClients(s).run(g_stop);
    return totals.corruptBytes == 0 && totals.misdelivered == 0 ? 0 : 1;
}

int mappings(const std::map<std::string, std::string> &o)
{
    MappingWatch::Settings s;
    s.clientAddress = text(o, "client-address");
    s.publicAddress = text(o, "public");
    s.internetHost = text(o, "internet-host");
    s.runnerLog = text(o, "runner-log");
    s.seconds = number(o, "seconds", s.seconds);
    s.slots = number(o, "slots", s.slots);
    span(o, "lease", s.leaseMin, s.leaseMax);
    s.addEveryMs = number(o, "add-every-ms", s.addEveryMs);
    MappingWatch watch(s);
    if (!watch.prepare())
        return 2;
    return watch.run(g_stop) ? 0 : 1;
}

int leases(const char *path)
{
    std::ifstream log(path);
    if (!log) {
        std::fprintf(stderr, "leases: cannot read %s\n", path);
        return 2;
    }
    LeaseLedger ledger;
    ledger.read(log);
    const LeaseLedger::Totals totals = ledger.check();
    for (const std::string &what : totals.doubles)
        std::fprintf(stderr, "leases: handed out twice: %s\n", what.c_str());
    std::printf("leases bound=%llu renewed=%llu released=%llu failures=%llu handed_out_twice=%llu\n",
                static_cast<unsigned long long>(totals.bound), static_cast<unsigned long long>(totals.renewed),
                static_cast<unsigned long long>(totals.released), static_cast<unsigned long long>(totals.failures),
                static_cast<unsigned long long>(totals.handedOutTwice));
    return totals.handedOutTwice == 0 ? 0 : 1;
}

int flood(const std::map<std::string, std::string> &o)
{
    Flooder::Settings s;
    s.target = text(o, "target");
    s.ports = SoakIo::portRange(text(o, "ports"));
    s.sourcePorts = SoakIo::portRange(text(o, "source-ports"));
    s.destinations = number(o, "destinations", s.destinations);
    s.rate = number(o, "rate", s.rate);
    s.seconds = number(o, "seconds", s.seconds);
    s.tcp = text(o, "protocol") == "tcp";
    if (s.ports.empty() || s.destinations <= 0 || (!s.tcp && !text(o, "protocol").empty() && text(o, "protocol") != "udp")) {
        std::fprintf(stderr, "flood: bad settings\n");
        return 2;
    }
    return Flooder(s).run(g_stop) ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: tarnwick_soak server|clients|mappings|flood --option value ... | leases LOG\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    catchStopSignals();
    const std::string command = argv[1];
    if (command == "leases")
        return argc == 3 ? leases(argv[2]) : usage();
    std::map<std::string, std::string> o;
    if (!options(argc, argv, 2, o))
        return usage();
    if (command == "server")
        return server(o);
    if (command == "clients")
        return clients(o);
    if (command == "mappings")
        return mappings(o);
    if (command == "flood")
        return flood(o);
    return usage();
}
