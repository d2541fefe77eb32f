// SPDX-License-Identifier: GPL-3.0-or-later
// Small POSIX pieces the soak's programs share: descriptors, epoll, clocks, addresses, namespaces.
#include "bench/soak/soakio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace SoakIo {

Fd::~Fd()
{
    // Closes the owned descriptor, if there is one, through reset().
    reset();
}

Fd::Fd(Fd &&other) noexcept
    : m_fd(other.m_fd)
{
    // The source is left at -1, so its destructor does not close the descriptor that this object
    // now owns.
    other.m_fd = -1;
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // The self-check matters: without it, reset() would close the very descriptor it is about to
    // keep.
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void Fd::reset(int fd)
{
    // Any negative value means empty, so reset() with the default -1 only closes and empties.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

Poller::Poller()
    : m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
}

bool Poller::add(int fd, std::uint32_t events, std::uint64_t tag)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    // The tag comes back unchanged as Event::tag from wait(); false when epoll_ctl fails, such as
    // for a descriptor already in the set.
    return epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &e) == 0;
}

bool Poller::modify(int fd, std::uint32_t events, std::uint64_t tag)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    // Replaces both the event mask and the tag of a descriptor already added.
    return epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &e) == 0;
}

void Poller::remove(int fd)
{
    // Errors are ignored, as for a descriptor that is not in the set.
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

std::vector<Poller::Event> Poller::wait(int timeoutMs)
{
    epoll_event raw[256];
    // At most 256 events per call, and ready descriptors beyond that come in a later call; on an
    // error, EINTR included, n is -1 and the loop adds nothing.
    const int n = epoll_wait(m_epoll.get(), raw, 256, timeoutMs);
    std::vector<Event> events;
    for (int i = 0; i < n; ++i)
        events.push_back(Event{raw[i].data.u64, raw[i].events});
    return events;
}

std::int64_t nowMs()
{
    // steady_clock does not jump when the system time is set, so differences such as deadlines
    // stay right.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool endpoint(const std::string &address, std::uint16_t port, sockaddr_in &out)
{
    // Cleared first, so sin_zero is zero even when the text fails to parse.
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // inet_pton gives 1 only for a valid dotted IPv4 address.
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

std::string addressText(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = {};
    // INET_ADDRSTRLEN fits any dotted IPv4 address, so the buffer is never short.
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

NamespaceVisit::NamespaceVisit(const std::string &name)
    : m_home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    Fd target(open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    // The home namespace is opened before switching so the destructor can return to it; entered()
    // is true only when both opens and setns succeeded.
    m_entered = m_home.valid() && target.valid() && setns(target.get(), CLONE_NEWNET) == 0;
}

NamespaceVisit::~NamespaceVisit()
{
    // Switches back only if the constructor switched.
    if (m_entered)
        setns(m_home.get(), CLONE_NEWNET);
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // Only the soft limit changes; a failing setrlimit is ignored.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void setNonBlocking(int fd)
{
    // Reads the flags first so the other status flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

CommandResult runCommand(const std::vector<std::string> &argv, int timeoutMs)
{
    CommandResult result;
    int pipeFds[2];
    // An empty argv or a failed pipe returns exitCode -1 and no output.
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 in the child gives standard output a copy of the write end without O_CLOEXEC, while
    // both original pipe descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must close, or read() would never see end of stream after the
    // child exits.
    writeEnd.reset();
    if (spawned != 0)
        return result;
    const std::int64_t deadline = nowMs() + timeoutMs;
    char buffer[4096];
    for (;;) {
        const std::int64_t left = deadline - nowMs();
        pollfd p{readEnd.get(), POLLIN, 0};
        // A time-out or a poll error kills the child; waitpid still reaps it below, and a child
        // killed by a signal reports -1.
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
        // 0 is end of stream: the child has closed its output, normally by exiting.
        if (n <= 0)
            break;
        result.output.append(buffer, std::size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::uint16_t> portRange(const std::string &text)
{
    std::vector<std::uint16_t> ports;
    // Without a dash, find gives npos and substr takes the whole text.
    const std::size_t dash = text.find('-');
    try {
        // stoul throws on text with no leading number, and the catch turns that into an empty
        // result.
        const unsigned long first = std::stoul(text.substr(0, dash));
        const unsigned long last = dash == std::string::npos ? first : std::stoul(text.substr(dash + 1));
        // For example "80-82" gives 80, 81 and 82, while "0", "90-80" and "70000" give nothing.
        if (first == 0 || last > 65535 || first > last)
            return ports;
        // port is unsigned long, so a range ending at 65535 stops there instead of wrapping to 0.
        for (unsigned long port = first; port <= last; ++port)
            ports.push_back(std::uint16_t(port));
    } catch (const std::exception &) {
        ports.clear();
    }
    return ports;
}

} // namespace SoakIo
