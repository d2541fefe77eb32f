// SPDX-License-Identifier: GPL-3.0-or-later
// Small POSIX pieces the soak's programs share: descriptors, epoll, clocks, addresses, namespaces.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace SoakIo {

// Owns one file descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd();
    Fd(Fd &&other) noexcept;
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A level-triggered epoll set whose events carry a 64-bit tag.
class Poller
{
public:
    Poller();
    bool add(int fd, std::uint32_t events, std::uint64_t tag);
    bool modify(int fd, std::uint32_t events, std::uint64_t tag);
    void remove(int fd);
    struct Event {
        std::uint64_t tag;
        std::uint32_t events;
    };
    // Waits at most timeoutMs; the events that came (none on a time-out or a signal).
    std::vector<Event> wait(int timeoutMs);

private:
    Fd m_epoll;
};

// Milliseconds of the monotonic clock.
std::int64_t nowMs();
// Seconds of the real-time clock, with fractions (for logs that other programs read too).
double wallSeconds();

// "a.b.c.d" and a port to a socket address; false when the text is no IPv4 address.
bool endpoint(const std::string &address, std::uint16_t port, sockaddr_in &out);
std::string addressText(const sockaddr_in &address);

// Moves the calling thread into the named network namespace (/run/netns/<name>) and back
// to the one it came from. Sockets made meanwhile stay in the namespace they were made in.
class NamespaceVisit
{
public:
    explicit NamespaceVisit(const std::string &name);
    ~NamespaceVisit();
    NamespaceVisit(const NamespaceVisit &) = delete;
    NamespaceVisit &operator=(const NamespaceVisit &) = delete;
    bool entered() const { return m_entered; }

private:
    Fd m_home;
    bool m_entered = false;
};

// Raises the limit of open descriptors as far as the hard limit allows (10,000 flows need
// more than the usual 1024).
void raiseDescriptorLimit();
void setNonBlocking(int fd);

// Runs a program (searched in PATH) with its standard output captured, for at most
// timeoutMs; exitCode is -1 when it could not run, was killed or took too long.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string> &argv, int timeoutMs);

// Parses "N" or "A-B" into the ports it names; empty on bad input.
std::vector<std::uint16_t> portRange(const std::string &text);

} // namespace SoakIo
