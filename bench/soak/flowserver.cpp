// SPDX-License-Identifier: GPL-3.0-or-later
// FlowServer: the Internet end of the soak's checked TCP and UDP flows.
#include "bench/soak/flowserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tags: listeners and UDP sockets carry their descriptor with a kind bit; connections an id.
constexpr std::uint64_t kListenerTag = 1ULL << 62;
constexpr std::uint64_t kUdpTag = 1ULL << 61;
constexpr std::uint64_t kKindMask = kListenerTag | kUdpTag;
constexpr std::size_t kBufferSize = 65536;
constexpr int kReportMs = 10000;

} // namespace

FlowServer::FlowServer(std::string address, std::vector<std::uint16_t> tcpPorts, std::vector<std::uint16_t> udpPorts)
    : m_address(std::move(address))
    , m_tcpPorts(std::move(tcpPorts))
    , m_udpPorts(std::move(udpPorts))
    , m_buffer(kBufferSize)
{
}

bool FlowServer::listen()
{
    SoakIo::raiseDescriptorLimit();
    for (const bool tcp : {true, false}) {
        for (const std::uint16_t port : tcp ? m_tcpPorts : m_udpPorts) {
            sockaddr_in local{};
            if (!SoakIo::endpoint(m_address, port, local)) {
                std::fprintf(stderr, "server: bad address %s\n", m_address.c_str());
                return false;
            }
            SoakIo::Fd fd(socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const int one = 1;
            setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            const int buffer = 4 << 20;
            if (!tcp) {
                setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
                setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            }
            if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
                || (tcp && ::listen(fd.get(), 4096) != 0)) {
                std::fprintf(stderr, "server: cannot use %s:%u: %s\n", m_address.c_str(), port, std::strerror(errno));
                return false;
            }
            m_poller.add(fd.get(), EPOLLIN, std::uint64_t(fd.get()) | (tcp ? kListenerTag : kUdpTag));
            (tcp ? m_listeners : m_udpSockets).push_back(std::move(fd));
        }
    }
    return true;
}

void FlowServer::run(const volatile std::sig_atomic_t &stop)
{
    std::int64_t nextReport = SoakIo::nowMs() + kReportMs;
    while (!stop) {
        for (const SoakIo::Poller::Event &event : m_poller.wait(200)) {
            const int fd = int(event.tag & ~kKindMask);
            if (event.tag & kListenerTag)
                accept(fd);
            else if (event.tag & kUdpTag)
                answerDatagrams(fd);
            else if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readConnection(event.tag);
            else if (event.events & EPOLLOUT) {
                const auto found = m_connections.find(event.tag);
                if (found != m_connections.end() && !sendOwed(event.tag, *found->second))
                    close(event.tag);
            }
        }
        if (SoakIo::nowMs() >= nextReport) {
            report("server");
            nextReport += kReportMs;
        }
    }
    report("server final");
}

void FlowServer::report(const char *what) const
{
    std::printf("%s tcp_open=%zu tcp_accepted=%llu udp_answered=%llu wrong=%llu\n", what, m_connections.size(),
                static_cast<unsigned long long>(m_accepted), static_cast<unsigned long long>(m_answered),
                static_cast<unsigned long long>(m_wrong));
    std::fflush(stdout);
}

void FlowServer::accept(int listener)
{
    for (int i = 0; i < 64; ++i) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto connection = std::make_unique<Connection>();
        connection->fd.reset(fd);
        const std::uint64_t id = m_nextId++;
        m_poller.add(fd, EPOLLIN, id);
        m_connections.emplace(id, std::move(connection));
        ++m_accepted;
    }
}

void FlowServer::readConnection(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = *found->second;
    for (;;) {
        const ssize_t n = read(connection.fd.get(), m_buffer.data(), m_buffer.size());
        if (n > 0) {
            take(connection, m_buffer.data(), std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        close(id); // the client's end of stream, or the connection broke
        return;
    }
    if (!sendOwed(id, connection))
        close(id);
}

// The hello first; then every byte of the client's stream is checked where it stands.
void FlowServer::take(Connection &connection, const std::uint8_t *data, std::size_t length)
{
    if (!connection.greeted) {
        const std::size_t wanted = SoakWire::kTcpHelloSize - connection.helloBytes.size();
        const std::size_t used = std::min(wanted, length);
        connection.helloBytes.insert(connection.helloBytes.end(), data, data + used);
        data += used;
        length -= used;
        if (connection.helloBytes.size() < SoakWire::kTcpHelloSize)
            return;
        const auto hello = SoakWire::decodeHello(connection.helloBytes.data(), connection.helloBytes.size());
        if (!hello) {
            connection.wrong += SoakWire::kTcpHelloSize;
            m_wrong += SoakWire::kTcpHelloSize;
            connection.hello.rounds = 0; // nothing more is owed
        } else {
            connection.hello = *hello;
        }
        connection.greeted = true;
    }
    const std::uint64_t total = std::uint64_t(connection.hello.rounds) * connection.hello.upChunk;
    const std::uint64_t expected = std::min<std::uint64_t>(length, total - std::min(total, connection.upReceived));
    const std::size_t wrong = SoakWire::countWrong(connection.hello.seed, connection.upReceived, data, expected)
        + (length - expected); // bytes past the end of the stream are wrong too
    connection.wrong += wrong;
    m_wrong += wrong;
    connection.upReceived += length;
}

bool FlowServer::sendOwed(std::uint64_t id, Connection &connection)
{
    const SoakWire::TcpHello &hello = connection.hello;
    const std::uint64_t rounds = hello.upChunk ? std::min<std::uint64_t>(connection.upReceived / hello.upChunk, hello.rounds) : 0;
    const std::uint64_t owed = rounds * hello.downChunk;
    const std::uint64_t downSeed = hello.seed ^ SoakWire::kDownSeedXor;
    bool blocked = false;
    while (connection.downSent < owed) {
        const std::size_t chunk = std::size_t(std::min<std::uint64_t>(owed - connection.downSent, m_buffer.size()));
        SoakWire::fillPattern(downSeed, connection.downSent, m_buffer.data(), chunk);
        const ssize_t n = send(connection.fd.get(), m_buffer.data(), chunk, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            blocked = true;
            break;
        }
        connection.downSent += std::uint64_t(n);
    }
    const bool allSent = connection.greeted && rounds == hello.rounds && connection.downSent == owed;
    if (!blocked && allSent && !connection.verdictQueued) {
        SoakWire::TcpVerdict verdict;
        verdict.received = std::uint32_t(connection.upReceived);
        verdict.wrong = std::uint32_t(connection.wrong);
        connection.verdict = SoakWire::encode(verdict);
        connection.verdictQueued = true;
    }
    if (!blocked && !connection.verdict.empty()) {
        const ssize_t n = send(connection.fd.get(), connection.verdict.data(), connection.verdict.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            connection.verdict.erase(connection.verdict.begin(), connection.verdict.begin() + n);
        blocked = !connection.verdict.empty();
        if (!blocked)
            shutdown(connection.fd.get(), SHUT_WR);
    }
    if (blocked != connection.writing) {
        connection.writing = blocked;
        m_poller.modify(connection.fd.get(), std::uint32_t(EPOLLIN) | (blocked ? std::uint32_t(EPOLLOUT) : 0U), id);
    }
    return true;
}

void FlowServer::close(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    m_poller.remove(found->second->fd.get());
    m_connections.erase(found);
}

void FlowServer::answerDatagrams(int fd)
{
    std::uint8_t answer[SoakWire::kUdpHeaderSize + SoakWire::kMaxUdpPayload];
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, m_buffer.data(), m_buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            return;
        const std::size_t length = std::size_t(n);
        auto header = SoakWire::decodeUdp(m_buffer.data(), length);
        if (!header || length - SoakWire::kUdpHeaderSize > SoakWire::kMaxUdpPayload) {
            m_wrong += length;
            continue;
        }
        const std::size_t payload = length - SoakWire::kUdpHeaderSize;
        const std::uint64_t offset = std::uint64_t(header->seq) * SoakWire::kUdpStride;
        header->wrong = std::uint32_t(
            SoakWire::countWrong(header->seed, offset, m_buffer.data() + SoakWire::kUdpHeaderSize, payload));
        m_wrong += header->wrong;
        SoakWire::encode(*header, answer);
        SoakWire::fillPattern(header->seed ^ SoakWire::kDownSeedXor, offset, answer + SoakWire::kUdpHeaderSize, payload);
        sendto(fd, answer, SoakWire::kUdpHeaderSize + payload, 0, reinterpret_cast<const sockaddr *>(&from), fromLength);
        ++m_answered;
    }
}
