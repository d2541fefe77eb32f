// SPDX-License-Identifier: GPL-3.0-or-later
// MappingWatch: UPnP port mappings added with short leases, probed from outside until they lapse.
#include "bench/soak/mappingwatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Consecutive failed probes after which a mapping counts as lost; the lost flag makes it count
// once per grant.
constexpr int kFailuresToLose = 3;
constexpr double kProbeEverySeconds = 2.5;
// Seconds past grantedAt plus lease that reapStale waits for a gone line before it counts an
// overstay.
constexpr double kOverstaySeconds = 25;
// Limit in milliseconds for each poll in probe: the TCP connect and every wait for echoed bytes.
constexpr int kProbeWaitMs = 1500;
// The probes' source ports, taken in turn: at a few probes a second a port comes round again
// only after more than an hour, long after the translation dropped what the last probe from
// it left (a UDP mapping from outside stays 180 seconds).
constexpr std::uint16_t kFirstProbePort = 32768;
// Inclusive; bindFreshPort wraps from this back to kFirstProbePort.
constexpr std::uint16_t kLastProbePort = 60999;
// Poller tags: bit 62 marks a TCP listener and bit 61 a UDP echo socket, with the low 16 bits as
// the index into m_echoSockets. A tag with neither bit is an accepted connection's descriptor.
constexpr std::uint64_t kListenerTag = 1ULL << 62;
constexpr std::uint64_t kUdpTag = 1ULL << 61;

// True only when poll returns within the timeout with one of the asked events. An error or hangup
// alone gives false.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & events);
}

} // namespace

// Builds slots UDP mappings followed by slots TCP ones. prepare opens its echo sockets in the same
// order, which echoLoop's index test relies on.
MappingWatch::MappingWatch(Settings settings)
    : m_settings(std::move(settings))
    , m_random(std::random_device{}())
{
    for (const bool tcp : {false, true}) {
        for (int slot = 0; slot < m_settings.slots; ++slot) {
            Mapping mapping;
            mapping.tcp = tcp;
            mapping.slot = slot;
            m_mappings.push_back(mapping);
        }
    }
}

// The echo thread sees the flag within its 200 ms wait. It is joined here because it reads
// m_echoSockets.
MappingWatch::~MappingWatch()
{
    m_echoStop = true;
    if (m_echoThread.joinable())
        m_echoThread.join();
}

std::uint16_t MappingWatch::externalPort(const Mapping &mapping) const
{
    // Example: udpExternal 40000 and slot 3 give 40003. The cast wraps a sum above 65535.
    return std::uint16_t((mapping.tcp ? m_settings.tcpExternal : m_settings.udpExternal) + mapping.slot);
}

// Binds internalBase+slot on all addresses for UDP, then for TCP. SO_REUSEADDR lets TCP ports in
// TIME_WAIT be bound again. The echo thread starts before the gateway search and keeps running if
// that search fails; the destructor joins it.
bool MappingWatch::prepare()
{
    for (const bool tcp : {false, true}) {
        for (int slot = 0; slot < m_settings.slots; ++slot) {
            sockaddr_in local{};
            SoakIo::endpoint("0.0.0.0", std::uint16_t(m_settings.internalBase + slot), local);
            SoakIo::Fd fd(socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const int one = 1;
            setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
                || (tcp && listen(fd.get(), 64) != 0)) {
                std::fprintf(stderr, "mappings: cannot bind port %d: %s\n", m_settings.internalBase + slot,
                             std::strerror(errno));
                return false;
            }
            m_echoSockets.push_back(std::move(fd));
        }
    }
    m_echoThread = std::thread([this] { echoLoop(); });
    return findGateway();
}

// The devices' echo: a datagram goes back as it came, a connection gets its bytes back.
void MappingWatch::echoLoop()
{
    SoakIo::Poller poller;
    // The first slots sockets are UDP, so an index below udpCount gets the UDP tag.
    const std::size_t udpCount = std::size_t(m_settings.slots);
    for (std::size_t i = 0; i < m_echoSockets.size(); ++i)
        poller.add(m_echoSockets[i].get(), EPOLLIN, std::uint64_t(i) | (i < udpCount ? kUdpTag : kListenerTag));
    std::map<int, SoakIo::Fd> connections;
    char buffer[2048];
    while (!m_echoStop) {
        for (const SoakIo::Poller::Event &event : poller.wait(200)) {
            if (event.tag & kUdpTag) {
                const int fd = m_echoSockets[event.tag & 0xFFFF].get();
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
                // Echoes back to the sender; a failed sendto is ignored and the probe simply sees
                // no reply.
                if (n > 0)
                    sendto(fd, buffer, std::size_t(n), 0, reinterpret_cast<const sockaddr *>(&from), length);
            } else if (event.tag & kListenerTag) {
                const int fd = accept4(m_echoSockets[event.tag & 0xFFFF].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    poller.add(fd, EPOLLIN, std::uint64_t(fd));
                    connections.emplace(fd, SoakIo::Fd(fd));
                }
            } else {
                const int fd = int(event.tag);
                const ssize_t n = read(fd, buffer, sizeof buffer);
                // A whole echoed read keeps the connection. A short send falls through and the
                // connection is dropped.
                if (n > 0 && send(fd, buffer, std::size_t(n), MSG_NOSIGNAL) == n)
                    continue;
                // EAGAIN means nothing to read. End of stream, any other error, or a short send
                // removes the descriptor from the poller and the map.
                if (n < 0 && errno == EAGAIN)
                    continue;
                poller.remove(fd);
                connections.erase(fd);
            }
        }
    }
}

// The gateway's description, found once by upnpc's own search.
bool MappingWatch::findGateway()
{
    // Up to five upnpc -s runs, stopping after the first whose output has a desc: line. Within one
    // run, the last such line wins.
    for (int attempt = 0; attempt < 5 && m_descriptionUrl.empty(); ++attempt) {
        const SoakIo::CommandResult status = SoakIo::runCommand({"upnpc", "-s"}, 15000);
        std::istringstream lines(status.output);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t at = line.find("desc: ");
            if (at != std::string::npos)
                m_descriptionUrl = line.substr(at + 6);
        }
    }
    if (m_descriptionUrl.empty())
        std::fprintf(stderr, "mappings: upnpc found no gateway\n");
    return !m_descriptionUrl.empty();
}

// Each pass, about every 100 ms: add at most one mapping, read the runner's gone lines, probe,
// reap, and report every 10 s. Only lost or overstayed mappings fail the run; add failures and
// isolated probe failures do not.
bool MappingWatch::run(const volatile std::sig_atomic_t &stop)
{
    const double start = SoakIo::wallSeconds();
    double nextAdd = start;
    double nextReport = start + 10;
    while (!stop && SoakIo::wallSeconds() < start + m_settings.seconds) {
        const double now = SoakIo::wallSeconds();
        if (now >= nextAdd) {
            addOne(now);
            // The next add is timed from this pass, so a slow upnpc call stretches the interval.
            nextAdd = now + m_settings.addEveryMs / 1000.0;
        }
        // The clock is read again for each step because addOne's upnpc call can take a while.
        followRunner(SoakIo::wallSeconds());
        probeDue(SoakIo::wallSeconds());
        reapStale(SoakIo::wallSeconds());
        if (now >= nextReport) {
            report("mappings");
            nextReport += 10;
        }
        usleep(100 * 1000);
    }
    report("mappings final");
    return m_lost == 0 && m_overstayed == 0;
}

void MappingWatch::addOne(double now)
{
    // Picks a random inactive mapping; with none free, this pass adds nothing.
    std::vector<Mapping *> free;
    for (Mapping &mapping : m_mappings)
        if (!mapping.active)
            free.push_back(&mapping);
    if (free.empty())
        return;
    Mapping &mapping = *free[m_random() % free.size()];
    // Uniform over [leaseMin, leaseMax]. Example: 30 to 90 gives 61 values, so the lease is 30
    // plus the random number modulo 61.
    const int lease = m_settings.leaseMin + int(m_random() % unsigned(m_settings.leaseMax - m_settings.leaseMin + 1));
    const std::string external = std::to_string(externalPort(mapping));
    const std::string internal = std::to_string(m_settings.internalBase + mapping.slot);
    const SoakIo::CommandResult added = SoakIo::runCommand(
        {"upnpc", "-u", m_descriptionUrl, "-e", "soak", "-a", m_settings.clientAddress, internal, external,
         mapping.tcp ? "TCP" : "UDP", std::to_string(lease)},
        15000);
    // Success needs exit code 0 and upnpc's confirmation text. On failure the mapping stays free
    // for a later pick.
    if (added.exitCode != 0 || added.output.find("is redirected to internal") == std::string::npos) {
        ++m_addFailures;
        std::fprintf(stderr, "mappings: adding %s/%s failed: %s\n", external.c_str(), mapping.tcp ? "TCP" : "UDP",
                     added.output.c_str());
        return;
    }
    mapping.active = true;
    mapping.lease = lease;
    // askedAt is taken before the upnpc call and grantedAt after it. Early-loss checks end at
    // askedAt plus lease and the overstay check starts from grantedAt, so both give the gateway
    // the call's duration.
    mapping.askedAt = now;
    mapping.grantedAt = SoakIo::wallSeconds();
    mapping.goneAt = 0;
    mapping.nextProbe = mapping.grantedAt;
    mapping.failuresInRow = 0;
    mapping.lost = false;
    mapping.checkedClosed = false;
    ++m_added;
}

void MappingWatch::probeDue(double now)
{
    for (Mapping &mapping : m_mappings) {
        if (!mapping.active)
            continue;
        if (mapping.goneAt > 0) {
            // Reported gone: a probe a moment later must not reach the device any more.
            if (!mapping.checkedClosed && now >= mapping.goneAt + 1) {
                mapping.checkedClosed = true;
                if (probe(mapping)) {
                    ++m_overstayed;
                    std::fprintf(stderr, "mappings: %u/%s still open after it was reported gone\n",
                                 externalPort(mapping), mapping.tcp ? "TCP" : "UDP");
                }
                mapping.active = false;
            }
            continue;
        }
        // Probing stops kMarginSeconds before askedAt plus lease, so a lease ending on time is not
        // taken for a failure.
        if (now < mapping.nextProbe || now >= mapping.askedAt + mapping.lease - kMarginSeconds)
            continue;
        mapping.nextProbe = now + kProbeEverySeconds;
        ++m_probes;
        if (probe(mapping)) {
            mapping.failuresInRow = 0;
            continue;
        }
        ++m_probeFailures;
        // Fires at exactly the third failure in a row, and a success resets the run. Because lost
        // is also checked by followRunner, m_lost counts a mapping once.
        if (++mapping.failuresInRow == kFailuresToLose && !mapping.lost) {
            mapping.lost = true;
            ++m_lost;
            std::fprintf(stderr, "mappings: %u/%s stopped answering %.1f s into a lease of %d s\n",
                         externalPort(mapping), mapping.tcp ? "TCP" : "UDP", now - mapping.askedAt, mapping.lease);
        }
    }
}

// From the Internet host, through the public address, from a source port not used for a long
// time: a port the kernel picked could be one a recent probe used, whose mapping from outside
// (endpoint-dependent, so still valid for that endpoint) lets it through a mapping that is gone.
bool MappingWatch::probe(const Mapping &mapping)
{
    sockaddr_in target{};
    SoakIo::endpoint(m_settings.publicAddress, externalPort(mapping), target);
    SoakIo::Fd fd;
    {
        // The socket is made inside the Internet host's namespace and keeps that namespace after
        // the visit ends.
        SoakIo::NamespaceVisit visit(m_settings.internetHost);
        if (!visit.entered())
            return false;
        fd.reset(socket(AF_INET, (mapping.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!bindFreshPort(fd.get()))
        return false;
    // A fresh random token, so an echo left over from an earlier probe cannot match.
    const std::string token = "probe-" + std::to_string(m_random());
    // The socket is nonblocking, so a TCP connect reports EINPROGRESS. A connected UDP socket
    // receives only from the target.
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)
        return false;
    if (mapping.tcp) {
        int error = 0;
        socklen_t length = sizeof error;
        // A nonzero SO_ERROR means the connect was refused or could not reach the target.
        if (!waitFor(fd.get(), POLLOUT, kProbeWaitMs) || getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0
            || error != 0)
            return false;
    }
    // UDP gets two attempts, each sending the token again because a datagram can be lost; TCP
    // sends once. Each wait is bounded by kProbeWaitMs.
    for (int attempt = 0; attempt < (mapping.tcp ? 1 : 2); ++attempt) {
        if (attempt == 0 || !mapping.tcp)
            send(fd.get(), token.data(), token.size(), MSG_NOSIGNAL);
        std::string echoed;
        while (echoed.size() < token.size() && waitFor(fd.get(), POLLIN, kProbeWaitMs)) {
            char buffer[256];
            const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
            // Zero (closed) or an error ends this attempt with whatever has arrived so far.
            if (n <= 0)
                break;
            echoed.append(buffer, std::size_t(n));
        }
        if (echoed == token)
            return true;
    }
    return false;
}

// Tries up to 100 successive ports, skipping those in use and giving up on any other bind error.
// m_nextProbePort advances on every try, so the next probe starts after the last one tried.
bool MappingWatch::bindFreshPort(int fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint16_t port = m_nextProbePort;
        m_nextProbePort = port == kLastProbePort ? kFirstProbePort : std::uint16_t(port + 1);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0)
            return true;
        if (errno != EADDRINUSE)
            return false;
    }
    return false;
}

// "port <external>/<TCP|UDP> gone" lines of the runner, as they come.
void MappingWatch::followRunner(double now)
{
    // Reopens the log each pass and reads from m_logOffset to its end. A line without its newline
    // yet waits in m_logRest.
    std::ifstream log(m_settings.runnerLog, std::ios::binary);
    if (!log)
        return;
    log.seekg(m_logOffset);
    std::string chunk((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    m_logOffset += std::int64_t(chunk.size());
    m_logRest += chunk;
    std::size_t end;
    while ((end = m_logRest.find('\n')) != std::string::npos) {
        const std::string line = m_logRest.substr(0, end);
        m_logRest.erase(0, end + 1);
        unsigned port = 0;
        char protocol[4] = {};
        char word[8] = {};
        // Widths fit the buffers. For example, "port 40003/UDP gone" gives 40003, "UDP" and
        // "gone".
        if (std::sscanf(line.c_str(), "port %u/%3s %7s", &port, protocol, word) != 3 || std::strcmp(word, "gone") != 0)
            continue;
        for (Mapping &mapping : m_mappings) {
            // Only the first gone line for an active mapping with a matching port and protocol
            // counts; repeats are skipped through goneAt.
            if (!mapping.active || mapping.goneAt > 0 || externalPort(mapping) != port
                || std::strcmp(protocol, mapping.tcp ? "TCP" : "UDP") != 0)
                continue;
            // goneAt is when the line was read, not when the runner wrote it.
            mapping.goneAt = now;
            // Gone before the lease less kMarginSeconds is a loss; later than that it is an
            // expected expiry.
            if (now < mapping.askedAt + mapping.lease - kMarginSeconds) {
                if (!mapping.lost) {
                    mapping.lost = true;
                    ++m_lost;
                }
                std::fprintf(stderr, "mappings: %u/%s reported gone %.1f s into a lease of %d s\n", port, protocol,
                             now - mapping.askedAt, mapping.lease);
            } else {
                ++m_expired;
            }
        }
    }
}

void MappingWatch::reapStale(double now)
{
    for (Mapping &mapping : m_mappings) {
        // Example: granted at 100 with lease 60, the mapping is reaped from 185 if no gone line
        // came. The upnpc delete's result is not checked.
        if (!mapping.active || mapping.goneAt > 0 || now < mapping.grantedAt + mapping.lease + kOverstaySeconds)
            continue;
        ++m_overstayed;
        std::fprintf(stderr, "mappings: %u/%s not reported gone %.0f s after its lease of %d s\n", externalPort(mapping),
                     mapping.tcp ? "TCP" : "UDP", kOverstaySeconds, mapping.lease);
        SoakIo::runCommand({"upnpc", "-u", m_descriptionUrl, "-d", std::to_string(externalPort(mapping)),
                            mapping.tcp ? "TCP" : "UDP"},
                           15000);
        mapping.active = false;
    }
}

void MappingWatch::report(const char *what) const
{
    std::printf("%s added=%llu expired=%llu lost=%llu overstayed=%llu add_failures=%llu probes=%llu probe_failures=%llu\n",
                what, static_cast<unsigned long long>(m_added), static_cast<unsigned long long>(m_expired),
                static_cast<unsigned long long>(m_lost), static_cast<unsigned long long>(m_overstayed),
                static_cast<unsigned long long>(m_addFailures), static_cast<unsigned long long>(m_probes),
                static_cast<unsigned long long>(m_probeFailures));
    // Flushed so a reader of piped output sees each line at once.
    std::fflush(stdout);
}
