// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlChannel: binding, requests and event messages of one control socket.
#include "wyndlink/ctrlchannel.h"

#include "wyndlink/p2pprotocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kLocalPrefix[] = "wyndlink-";

using Clock = std::chrono::steady_clock;

bool fillAddress(const std::string &path, sockaddr_un *address)
{
    // The path must leave room for the terminating zero in sun_path, so a path of exactly sizeof
    // sun_path characters is refused too; memset supplies that zero.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

std::string localDirectory()
{
    // XDG_RUNTIME_DIR is used only when it is set, non-empty and an existing directory; otherwise
    // /tmp.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat facts;
    if (runtime && *runtime && ::stat(runtime, &facts) == 0 && S_ISDIR(facts.st_mode))
        return runtime;
    return "/tmp";
}

// Removes sockets of our naming whose process is gone.
void sweepStale(const std::string &directory)
{
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only names beginning with kLocalPrefix are considered; sizeof counts the terminating
        // zero, hence the -1.
        if (name.compare(0, sizeof kLocalPrefix - 1, kLocalPrefix) != 0)
            continue;
        // strtol stops at the '-' after the pid, so kLocalPrefix followed by 1234-98765 gives
        // 1234, and text without digits gives 0 and is skipped.
        const long pid = std::strtol(name.c_str() + sizeof kLocalPrefix - 1, nullptr, 10);
        // kill with signal 0 only probes: success or EPERM means the process still exists, so its
        // socket stays. Our own pid is never swept.
        if (pid <= 0 || pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            continue;
        const std::string path = directory + '/' + name;
        struct stat facts;
        if (::lstat(path.c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode))
            ::unlink(path.c_str()); // only sockets are ours
    }
    ::closedir(dir);
}

// Binds `fd` to a fresh name in `directory`; the path taken, or empty.
std::string bindUnique(int fd, const std::string &directory)
{
    std::random_device random;
    // Up to eight random names are tried. Only EADDRINUSE leads to another try; a path that is too
    // long or any other bind error ends at once with an empty result.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string path = directory + '/' + kLocalPrefix + std::to_string(::getpid()) + '-'
            + std::to_string(random());
        sockaddr_un address;
        if (!fillAddress(path, &address))
            return {};
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return path;
        if (errno != EADDRINUSE)
            return {};
    }
    return {};
}

int remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0 so poll never gets a negative timeout, which would mean waiting without end.
    return left > 0 ? int(left) : 0;
}

} // namespace

CtrlChannel::~CtrlChannel()
{
    close();
}

bool CtrlChannel::isEvent(const std::string &message)
{
    // An event needs '<', at least one digit, then '>'. "<3>X" is one, while "<>X", "<3" and
    // "<a>X" are not, because the first non-digit after '<' must be that '>'.
    if (message.size() < 3 || message[0] != '<')
        return false;
    const std::size_t end = message.find('>');
    return end != std::string::npos && end > 1
        && message.find_first_not_of("0123456789", 1) == end;
}

int CtrlChannel::open(const std::string &serverPath)
{
    close();
    sockaddr_un server;
    if (!fillAddress(serverPath, &server))
        return -ENAMETOOLONG;
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return -errno;
    const std::string directory = localDirectory();
    // Stale names are swept before binding, so sockets of dead processes do not pile up in the
    // directory.
    sweepStale(directory);
    m_localPath = bindUnique(m_fd, directory);
    if (m_localPath.empty()) {
        // The errno that bind left is returned; when none is set, the failure is reported as
        // address in use.
        const int error = errno ? -errno : -EADDRINUSE;
        close();
        return error;
    }
    // Connecting the datagram socket fixes the peer, so send() needs no address and only the
    // daemon's datagrams are received.
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        const int error = -errno;
        close();
        return error;
    }
    m_serverPath = serverPath;
    return 0;
}

void CtrlChannel::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_localPath.empty())
        ::unlink(m_localPath.c_str());
    m_localPath.clear();
    m_serverPath.clear();
    m_events.clear();
}

CtrlChannel::Received CtrlChannel::receive(int timeoutMs, std::string *message)
{
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? Received::Nothing : Received::Failed;
    if (ready == 0)
        return Received::Nothing;
    char buffer[P2pProtocol::kMaxMessage];
    // MSG_DONTWAIT keeps recv from blocking if the datagram is gone by then. A datagram longer
    // than kMaxMessage is cut to the buffer, as datagram reads do.
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? Received::Nothing : Received::Failed;
    message->assign(buffer, std::size_t(n));
    return Received::Message;
}

CtrlChannel::Reply CtrlChannel::request(const std::string &command, int timeoutMs)
{
    if (m_fd < 0)
        return {{}, -ENOTCONN};
    // Messages already waiting are read first, so a late reply to an earlier request is not taken
    // as this one's.
    if (!readPending())
        return {{}, -EIO};
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A short send
    // also counts as failure.
    if (::send(m_fd, command.data(), command.size(), MSG_NOSIGNAL) != ssize_t(command.size()))
        return {{}, errno ? -errno : -EIO};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string message;
        const Received got = receive(remaining(deadline), &message);
        if (got == Received::Failed)
            return {{}, -EIO};
        if (got == Received::Message) {
            if (!isEvent(message))
                return {message, 0};
            // Events that arrive while waiting are queued for takeEvents(), and the wait goes on
            // with the time left.
            m_events.push_back(message);
        }
        // The deadline is checked after each receive, so a timeout of 0 still makes one look that
        // does not wait.
        if (remaining(deadline) == 0)
            return {{}, -ETIMEDOUT};
    }
}

int CtrlChannel::attach(int timeoutMs)
{
    const Reply reply = request(P2pProtocol::kAttach, timeoutMs);
    if (!reply.ok())
        return reply.error;
    // Only the first two characters are compared with kOk, so a reply ending in a newline still
    // counts.
    return reply.text.compare(0, 2, P2pProtocol::kOk) == 0 ? 0 : -EPROTO;
}

// Keeps the events that wait in the socket and drops any reply that came too late.
bool CtrlChannel::readPending()
{
    if (m_fd < 0)
        return false;
    for (;;) {
        std::string message;
        const Received got = receive(0, &message);
        if (got == Received::Failed)
            return false;
        if (got == Received::Nothing)
            return true;
        // Non-event datagrams here are replies that no request waits for any more, and they are
        // dropped.
        if (isEvent(message))
            m_events.push_back(message);
    }
}

std::vector<std::string> CtrlChannel::takeEvents()
{
    std::vector<std::string> events(m_events.begin(), m_events.end());
    m_events.clear();
    return events;
}
