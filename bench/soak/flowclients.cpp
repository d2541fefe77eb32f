// SPDX-License-Identifier: GPL-3.0-or-later
// FlowClients: many concurrent checked TCP and UDP flows from one host to a FlowServer.
#include "bench/soak/flowclients.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTickMs = 100;
constexpr int kReportMs = 10000;
constexpr int kConnectMs = 30000;
constexpr int kStallMs = 60000;
constexpr int kReplyMs = 3000;
constexpr int kFailuresShown = 20;

} // namespace

struct FlowClients::Flow {
    std::uint64_t id = 0;
    bool tcp = true;
    SoakIo::Fd fd;
    Phase phase = Phase::Connecting;
    std::uint32_t wireId = 0;
    std::uint64_t seed = 0;
    int rounds = 0;
    int roundsStarted = 0;
    std::int64_t due = 0; // the one timer of the flow that counts; 0 for none
    std::int64_t lastProgress = 0;
    // TCP
    std::vector<std::uint8_t> hello; // what is left of it to send
    std::uint64_t upSent = 0;
    std::uint64_t downReceived = 0;
    std::vector<std::uint8_t> verdict;
    std::uint32_t events = 0; // what the poller watches for
    // UDP
    int answered = 0;
    std::size_t payload = 0;
};

FlowClients::FlowClients(Settings settings)
    : m_settings(std::move(settings))
    , m_random(std::random_device{}())
    , m_salt(m_random())
    , m_buffer(65536)
{
    SoakIo::raiseDescriptorLimit();
}

FlowClients::~FlowClients() = default;

std::uint16_t FlowClients::pick(const std::vector<std::uint16_t> &ports)
{
    return ports[std::size_t(m_random() % ports.size())];
}

FlowClients::Totals FlowClients::run(const volatile std::sig_atomic_t &stop)
{
    const std::int64_t start = SoakIo::nowMs();
    m_start = start;
    const std::int64_t end = start + std::int64_t(m_settings.seconds) * 1000;
    std::int64_t drainEnd = end + std::int64_t(m_settings.drainSeconds) * 1000;
    std::int64_t nextReport = start + kReportMs;
    std::int64_t nextSweep = start + 1000;
    const int target = m_settings.tcpFlows + m_settings.udpFlows;
    const int perTick = std::max(20, 2 * target / std::max(1, m_settings.rampSeconds) / (1000 / kTickMs));
    bool stopping = false;
    for (;;) {
        std::int64_t now = SoakIo::nowMs();
        if (stop && !stopping) {
            stopping = true;
            drainEnd = std::min(drainEnd, now + 2000);
        }
        if (now < end && !stopping) {
            openFlows(now, perTick);
        } else if (m_flows.empty() || now >= drainEnd) {
            break;
        }
        int waitMs = kTickMs;
        if (!m_timers.empty())
            waitMs = int(std::clamp<std::int64_t>(m_timers.top().first - now, 0, kTickMs));
        for (const SoakIo::Poller::Event &event : m_poller.wait(waitMs))
            handle(event.tag, event.events, SoakIo::nowMs());
        now = SoakIo::nowMs();
        timers(now);
        if (now >= nextSweep) {
            std::vector<std::uint64_t> stalled;
            for (const auto &[id, flow] : m_flows) {
                const int limit = flow->phase == Phase::Connecting ? kConnectMs : kStallMs;
                if (flow->tcp && flow->phase != Phase::Waiting && now - flow->lastProgress > limit)
                    stalled.push_back(id);
            }
            for (const std::uint64_t id : stalled)
                finish(id, false, "no progress");
            nextSweep = now + 1000;
        }
        if (now >= nextReport) {
            report("flows");
            nextReport += kReportMs;
        }
    }
    m_totals.cut += m_flows.size();
    m_flows.clear();
    report("flows final");
    return m_totals;
}

// Opens flows towards the targets, the targets growing over the ramp-up time.
void FlowClients::openFlows(std::int64_t now, int budget)
{
    const double elapsed = double(now - m_start) / 1000.0;
    const double share = std::min(1.0, (elapsed + 1) / std::max(1, m_settings.rampSeconds));
    const int tcpTarget = int(m_settings.tcpFlows * share);
    const int udpTarget = int(m_settings.udpFlows * share);
    while (budget > 0 && (m_tcpOpen < tcpTarget || m_udpOpen < udpTarget)) {
        const bool tcp = m_udpOpen >= udpTarget || (m_tcpOpen < tcpTarget && m_random() % 2 == 0);
        if (!(tcp ? openTcp(now) : openUdp(now)))
            return;
        --budget;
    }
}

bool FlowClients::openTcp(std::int64_t now)
{
    sockaddr_in server{};
    SoakIo::endpoint(m_settings.server, pick(m_settings.tcpPorts), server);
    auto flow = std::make_unique<Flow>();
    flow->fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!flow->fd.valid()) {
        std::fprintf(stderr, "flows: socket: %s\n", std::strerror(errno));
        return false;
    }
    flow->id = m_nextId++;
    flow->tcp = true;
    flow->wireId = std::uint32_t(flow->id);
    flow->seed = SoakWire::splitmix64(m_salt ^ flow->id);
    flow->rounds = m_settings.tcpRoundsMin
        + int(m_random() % std::uint64_t(m_settings.tcpRoundsMax - m_settings.tcpRoundsMin + 1));
    flow->lastProgress = now;
    SoakWire::TcpHello hello;
    hello.flowId = flow->wireId;
    hello.seed = flow->seed;
    hello.rounds = std::uint16_t(flow->rounds);
    hello.upChunk = std::uint16_t(m_settings.upChunk);
    hello.downChunk = std::uint32_t(m_settings.downChunk);
    flow->hello = SoakWire::encode(hello);
    const int rc = connect(flow->fd.get(), reinterpret_cast<const sockaddr *>(&server), sizeof server);
    flow->events = EPOLLOUT;
    m_poller.add(flow->fd.get(), flow->events, flow->id);
    const std::uint64_t id = flow->id;
    m_flows.emplace(id, std::move(flow));
    ++m_tcpOpen;
    if (rc != 0 && errno != EINPROGRESS)
        finish(id, false, std::string("connect: ") + std::strerror(errno));
    return true;
}

bool FlowClients::openUdp(std::int64_t now)
{
    sockaddr_in server{};
    SoakIo::endpoint(m_settings.server, pick(m_settings.udpPorts), server);
    auto flow = std::make_unique<Flow>();
    flow->fd.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!flow->fd.valid()) {
        std::fprintf(stderr, "flows: socket: %s\n", std::strerror(errno));
        return false;
    }
    flow->id = m_nextId++;
    flow->tcp = false;
    flow->wireId = std::uint32_t(flow->id);
    flow->seed = SoakWire::splitmix64(m_salt ^ flow->id);
    flow->rounds = m_settings.udpRoundsMin
        + int(m_random() % std::uint64_t(m_settings.udpRoundsMax - m_settings.udpRoundsMin + 1));
    flow->payload = std::size_t(std::clamp(m_settings.udpPayload, 1, int(SoakWire::kMaxUdpPayload)));
    flow->phase = Phase::Waiting;
    flow->lastProgress = now;
    if (connect(flow->fd.get(), reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        std::fprintf(stderr, "flows: connect: %s\n", std::strerror(errno));
        return false;
    }
    m_poller.add(flow->fd.get(), EPOLLIN, flow->id);
    Flow &added = *flow;
    m_flows.emplace(flow->id, std::move(flow));
    ++m_udpOpen;
    // The first exchange somewhere within one interval, so that flows opened together spread.
    schedule(added, now + std::int64_t(m_random() % std::uint64_t(std::max(1, m_settings.intervalMs))));
    return true;
}

void FlowClients::schedule(Flow &flow, std::int64_t due)
{
    flow.due = due;
    m_timers.emplace(due, flow.id);
}

void FlowClients::handle(std::uint64_t id, std::uint32_t events, std::int64_t now)
{
    const auto found = m_flows.find(id);
    if (found == m_flows.end())
        return;
    Flow &flow = *found->second;
    if (!flow.tcp) {
        udpReadable(flow, now);
        return;
    }
    if (flow.phase == Phase::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(flow.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (events & EPOLLERR)) {
            finish(id, false, std::string("connect: ") + std::strerror(error ? error : ECONNREFUSED));
            return;
        }
        flow.phase = Phase::Running;
        flow.lastProgress = now;
        flow.roundsStarted = 1;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        tcpReadable(flow, now);
        if (m_flows.find(id) == m_flows.end())
            return;
    }
    if (!tcpSend(flow))
        finish(id, false, std::string("send: ") + std::strerror(errno));
}

// The hello, then the up stream as far as the started rounds allow.
bool FlowClients::tcpSend(Flow &flow)
{
    bool blocked = false;
    while (!flow.hello.empty()) {
        const ssize_t n = send(flow.fd.get(), flow.hello.data(), flow.hello.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            blocked = true;
            break;
        }
        flow.hello.erase(flow.hello.begin(), flow.hello.begin() + n);
    }
    const std::uint64_t allowed = std::uint64_t(flow.roundsStarted) * std::uint64_t(m_settings.upChunk);
    while (!blocked && flow.upSent < allowed) {
        const std::size_t chunk = std::size_t(std::min<std::uint64_t>(allowed - flow.upSent, m_buffer.size()));
        SoakWire::fillPattern(flow.seed, flow.upSent, m_buffer.data(), chunk);
        const ssize_t n = send(flow.fd.get(), m_buffer.data(), chunk, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            blocked = true;
            break;
        }
        flow.upSent += std::uint64_t(n);
        flow.lastProgress = SoakIo::nowMs();
    }
    const std::uint32_t events = std::uint32_t(EPOLLIN) | (blocked ? std::uint32_t(EPOLLOUT) : 0U);
    if (events != flow.events) {
        flow.events = events;
        m_poller.modify(flow.fd.get(), events, flow.id);
    }
    return true;
}

void FlowClients::tcpReadable(Flow &flow, std::int64_t now)
{
    for (;;) {
        const ssize_t n = read(flow.fd.get(), m_buffer.data(), m_buffer.size());
        if (n > 0) {
            flow.lastProgress = now;
            tcpTakeDown(flow, m_buffer.data(), std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        const std::uint64_t total = std::uint64_t(flow.rounds) * std::uint64_t(m_settings.downChunk);
        const auto verdict = SoakWire::decodeVerdict(flow.verdict.data(), flow.verdict.size());
        const std::uint64_t upTotal = std::uint64_t(flow.rounds) * std::uint64_t(m_settings.upChunk);
        if (n == 0 && flow.downReceived == total && verdict && verdict->received == upTotal) {
            m_totals.bytesChecked += verdict->received;
            m_totals.corruptBytes += verdict->wrong;
            finish(flow.id, true, std::string());
        } else {
            finish(flow.id, false, n == 0 ? "ended early" : std::string("read: ") + std::strerror(errno));
        }
        return;
    }
    const std::int64_t doneRounds = m_settings.downChunk ? std::int64_t(flow.downReceived / std::uint64_t(m_settings.downChunk)) : 0;
    if (flow.phase == Phase::Running && doneRounds == flow.roundsStarted && flow.roundsStarted < flow.rounds) {
        flow.phase = Phase::Waiting;
        const int interval = m_settings.intervalMs / 2 + int(m_random() % std::uint64_t(std::max(1, m_settings.intervalMs)));
        schedule(flow, now + interval);
    }
}

// The down stream's bytes are checked where they stand; the verdict follows it.
void FlowClients::tcpTakeDown(Flow &flow, const std::uint8_t *data, std::size_t length)
{
    const std::uint64_t total = std::uint64_t(flow.rounds) * std::uint64_t(m_settings.downChunk);
    const std::size_t stream = std::size_t(std::min<std::uint64_t>(length, total - flow.downReceived));
    const std::size_t wrong = SoakWire::countWrong(flow.seed ^ SoakWire::kDownSeedXor, flow.downReceived, data, stream);
    m_totals.bytesChecked += stream;
    m_totals.corruptBytes += wrong;
    flow.downReceived += stream;
    const std::size_t rest = length - stream;
    const std::size_t verdictRoom = SoakWire::kTcpVerdictSize - flow.verdict.size();
    const std::size_t verdictBytes = std::min(rest, verdictRoom);
    flow.verdict.insert(flow.verdict.end(), data + stream, data + stream + verdictBytes);
    m_totals.corruptBytes += rest - verdictBytes; // nothing may follow the verdict
}

void FlowClients::udpReadable(Flow &flow, std::int64_t now)
{
    for (;;) {
        const ssize_t n = recv(flow.fd.get(), m_buffer.data(), m_buffer.size(), 0);
        if (n < 0)
            return; // EAGAIN; an ICMP error shows up here too, and the exchange then times out
        const std::size_t length = std::size_t(n);
        const auto header = SoakWire::decodeUdp(m_buffer.data(), length);
        if (!header || header->flowId != flow.wireId || header->seed != flow.seed
            || int(header->seq) >= flow.roundsStarted || length - SoakWire::kUdpHeaderSize != flow.payload) {
            ++m_totals.misdelivered;
            m_totals.corruptBytes += length;
            continue;
        }
        const std::uint64_t offset = std::uint64_t(header->seq) * SoakWire::kUdpStride;
        m_totals.corruptBytes += header->wrong
            + SoakWire::countWrong(flow.seed ^ SoakWire::kDownSeedXor, offset,
                                   m_buffer.data() + SoakWire::kUdpHeaderSize, flow.payload);
        m_totals.bytesChecked += 2 * flow.payload;
        flow.lastProgress = now;
        if (flow.phase == Phase::Running && int(header->seq) == flow.roundsStarted - 1) {
            ++flow.answered;
            roundDone(flow, now);
            if (m_flows.find(flow.id) == m_flows.end())
                return;
        }
    }
}

void FlowClients::startRound(Flow &flow, std::int64_t now)
{
    if (flow.tcp) {
        ++flow.roundsStarted;
        flow.phase = Phase::Running;
        flow.lastProgress = now;
        if (!tcpSend(flow))
            finish(flow.id, false, std::string("send: ") + std::strerror(errno));
        return;
    }
    std::uint8_t datagram[SoakWire::kUdpHeaderSize + SoakWire::kMaxUdpPayload];
    SoakWire::UdpHeader header;
    header.flowId = flow.wireId;
    header.seed = flow.seed;
    header.seq = std::uint32_t(flow.roundsStarted);
    SoakWire::encode(header, datagram);
    SoakWire::fillPattern(flow.seed, std::uint64_t(header.seq) * SoakWire::kUdpStride,
                          datagram + SoakWire::kUdpHeaderSize, flow.payload);
    send(flow.fd.get(), datagram, SoakWire::kUdpHeaderSize + flow.payload, 0);
    ++flow.roundsStarted;
    flow.phase = Phase::Running;
    schedule(flow, now + kReplyMs);
}

void FlowClients::roundDone(Flow &flow, std::int64_t now)
{
    if (flow.roundsStarted >= flow.rounds) {
        finish(flow.id, flow.answered > 0, "no datagram answered");
        return;
    }
    flow.phase = Phase::Waiting;
    const int interval = m_settings.intervalMs / 2 + int(m_random() % std::uint64_t(std::max(1, m_settings.intervalMs)));
    schedule(flow, now + interval);
}

void FlowClients::timers(std::int64_t now)
{
    while (!m_timers.empty() && m_timers.top().first <= now) {
        const Timer timer = m_timers.top();
        m_timers.pop();
        const auto found = m_flows.find(timer.second);
        if (found == m_flows.end() || found->second->due != timer.first)
            continue; // the flow ended, or its timer was moved
        Flow &flow = *found->second;
        flow.due = 0;
        if (flow.phase == Phase::Waiting) {
            startRound(flow, now);
        } else if (!flow.tcp && flow.phase == Phase::Running) {
            ++m_totals.datagramsLost; // the exchange was not answered in time
            roundDone(flow, now);
        }
    }
}

void FlowClients::finish(std::uint64_t id, bool completed, const std::string &why)
{
    const auto found = m_flows.find(id);
    if (found == m_flows.end())
        return;
    Flow &flow = *found->second;
    if (completed) {
        ++(flow.tcp ? m_totals.tcpCompleted : m_totals.udpCompleted);
    } else {
        ++m_totals.failed;
        if (m_failuresShown++ < kFailuresShown)
            std::fprintf(stderr, "flows: %s flow %llu failed after %d of %d rounds: %s\n", flow.tcp ? "TCP" : "UDP",
                         static_cast<unsigned long long>(id), flow.roundsStarted, flow.rounds, why.c_str());
    }
    --(flow.tcp ? m_tcpOpen : m_udpOpen);
    m_poller.remove(flow.fd.get());
    m_flows.erase(found);
}

void FlowClients::report(const char *what) const
{
    std::printf("%s tcp_open=%d udp_open=%d completed=%llu tcp_completed=%llu udp_completed=%llu failed=%llu cut=%llu "
                "bytes_checked=%llu corrupt_bytes=%llu datagrams_lost=%llu misdelivered=%llu\n",
                what, m_tcpOpen, m_udpOpen,
                static_cast<unsigned long long>(m_totals.tcpCompleted + m_totals.udpCompleted),
                static_cast<unsigned long long>(m_totals.tcpCompleted),
                static_cast<unsigned long long>(m_totals.udpCompleted), static_cast<unsigned long long>(m_totals.failed),
                static_cast<unsigned long long>(m_totals.cut), static_cast<unsigned long long>(m_totals.bytesChecked),
                static_cast<unsigned long long>(m_totals.corruptBytes),
                static_cast<unsigned long long>(m_totals.datagramsLost),
                static_cast<unsigned long long>(m_totals.misdelivered));
    std::fflush(stdout);
}
