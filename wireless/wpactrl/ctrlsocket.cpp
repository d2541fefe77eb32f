// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlSocket: a client's end of one control socket.
#include "wireless/wpactrl/ctrlsocket.h"

#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ctrlreplies.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// bindUnique() and sweepStale() must agree on this prefix, because the sweep recognizes the client
// sockets by it and reads the pid that follows.
const QString kLocalPrefix = QStringLiteral("tarnwick-");

// Rejects empty paths and paths with no room left for a terminating NUL; the memset provides that
// NUL. An empty name is never bound, so the socket never gets an abstract name.
bool fillAddress(const QString &path, sockaddr_un *address)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.size() >= int(sizeof address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// Binds `fd` to a fresh name in `directory`; the path taken, or empty.
QString bindUnique(int fd, const QString &directory)
{
    // Tries up to eight names such as "tarnwick-1234-9f3a2b1c"; only EADDRINUSE leads to another
    // try, and any other bind error or a path that is too long gives up at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = QDir(directory).filePath(
            kLocalPrefix + QString::number(getpid()) + QLatin1Char('-')
            + QString::number(QRandomGenerator::system()->generate(), 16));
        sockaddr_un address;
        if (!fillAddress(path, &address))
            return QString();
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return path;
        if (errno != EADDRINUSE)
            return QString();
    }
    return QString();
}

} // namespace

CtrlSocket::~CtrlSocket()
{
    close();
}

bool CtrlSocket::open(const QString &serverPath, const QString &localDirectory)
{
    // Reopening first closes the old socket, so its bound path is unlinked and its queued events
    // are dropped.
    close();
    sockaddr_un server;
    if (!fillAddress(serverPath, &server))
        return false;
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // The client is bound before it connects, because the daemon answers only a bound client; on
    // any failure close() unlinks the path that was bound.
    m_localPath = bindUnique(m_fd, localDirectory);
    if (m_localPath.isEmpty() || ::connect(m_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        close();
        return false;
    }
    // The server path is stored only after a successful connect, so a failed open leaves it empty.
    m_serverPath = serverPath;
    return true;
}

void CtrlSocket::close()
{
    // close() can be called any number of times: the fd is reset to -1 and the paths are cleared
    // after their first use.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_localPath.isEmpty())
        ::unlink(QFile::encodeName(m_localPath).constData());
    m_localPath.clear();
    m_serverPath.clear();
    m_events.clear();
}

CtrlSocket::Received CtrlSocket::receive(int timeoutMs, QByteArray *message)
{
    pollfd p{m_fd, POLLIN, 0};
    // A timeout of 0 only checks for input; EINTR counts as Nothing so that callers recheck their
    // own deadline.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? Received::Nothing : Received::Failed;
    if (ready == 0)
        return Received::Nothing;
    // MSG_DONTWAIT keeps the read from blocking if the readiness reported by poll has gone; an
    // empty datagram still counts as a Message.
    QByteArray buffer(CtrlProtocol::kMaxMessage, '\0');
    const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? Received::Nothing : Received::Failed;
    *message = buffer.left(int(n));
    return Received::Message;
}

// Keeps the events that wait in the socket and drops any reply that came too late.
void CtrlSocket::drain()
{
    QByteArray message;
    // Non-event datagrams read here can only be replies that came after their request gave up, so
    // they are thrown away; the loop stops at the first Nothing or Failed.
    while (receive(0, &message) == Received::Message)
        if (CtrlEvent::isEvent(message))
            m_events.push_back(message);
}

std::optional<QByteArray> CtrlSocket::request(const QByteArray &command, int timeoutMs)
{
    if (m_fd < 0)
        return std::nullopt;
    drain();
    // MSG_NOSIGNAL keeps a vanished daemon from raising SIGPIPE, and a short send counts as
    // failure.
    if (::send(m_fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL) != ssize_t(command.size()))
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The time left is clamped at 0: with timeoutMs 3000 and 2990 ms elapsed, the next poll
        // waits 10 ms.
        const int left = int(qMax<qint64>(0, timeoutMs - timer.elapsed()));
        QByteArray message;
        const Received got = receive(left, &message);
        if (got == Received::Failed)
            return std::nullopt;
        if (got == Received::Message) {
            if (!CtrlEvent::isEvent(message))
                return message;
            m_events.push_back(message);
        }
        // Each wake-up caused by an event or an interruption checks the deadline; with timeoutMs 0
        // the request polls once and then gives up.
        if (timer.elapsed() >= timeoutMs)
            return std::nullopt;
    }
}

bool CtrlSocket::attach(int timeoutMs)
{
    const std::optional<QByteArray> reply = request(CtrlProtocol::kAttach, timeoutMs);
    return reply && CtrlReplies::isOk(*reply);
}

bool CtrlSocket::detach(int timeoutMs)
{
    const std::optional<QByteArray> reply = request(CtrlProtocol::kDetach, timeoutMs);
    return reply && CtrlReplies::isOk(*reply);
}

bool CtrlSocket::readPending()
{
    // Unlike drain(), this reports a socket failure and stops at it; any non-event datagram is
    // still dropped.
    if (m_fd < 0)
        return false;
    for (;;) {
        QByteArray message;
        const Received got = receive(0, &message);
        if (got == Received::Failed)
            return false;
        if (got == Received::Nothing)
            return true;
        if (CtrlEvent::isEvent(message))
            m_events.push_back(message);
    }
}

std::optional<QByteArray> CtrlSocket::nextEvent(int timeoutMs)
{
    // Events that are already queued are returned without touching the socket; only an empty queue
    // on an open socket waits.
    if (m_events.empty() && m_fd >= 0) {
        QElapsedTimer timer;
        timer.start();
        while (m_events.empty()) {
            const int left = int(qMax<qint64>(0, timeoutMs - timer.elapsed()));
            QByteArray message;
            const Received got = receive(left, &message);
            if (got == Received::Failed)
                break;
            if (got == Received::Message && CtrlEvent::isEvent(message))
                m_events.push_back(message);
            // A non-event datagram does not end the wait; only a timed-out poll after the deadline
            // or a failure does.
            if (got == Received::Nothing && timer.elapsed() >= timeoutMs)
                break;
        }
    }
    if (m_events.empty())
        return std::nullopt;
    QByteArray event = m_events.front();
    m_events.pop_front();
    return event;
}

QString CtrlSocket::defaultLocalDirectory()
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QStringLiteral("/tmp");
}

void CtrlSocket::sweepStale(const QString &directory)
{
    // QDir::System is needed to list sockets, which are not regular files. A name such as
    // "tarnwick-1234-9f3a" yields pid 1234.
    const QStringList names = QDir(directory).entryList({kLocalPrefix + QLatin1Char('*')}, QDir::System);
    for (const QString &name : names) {
        bool ok = false;
        const pid_t pid = name.mid(kLocalPrefix.size()).section(QLatin1Char('-'), 0, 0).toInt(&ok);
        // Names are skipped if they carry this process's pid, a process that answers signal 0, or
        // EPERM, which means the process exists but belongs to someone else.
        if (!ok || pid <= 0 || pid == getpid() || ::kill(pid, 0) == 0 || errno == EPERM)
            continue;
        const QByteArray path = QFile::encodeName(QDir(directory).filePath(name));
        struct stat facts;
        // lstat() does not follow a symlink, so a link that points at a socket is not removed.
        if (::lstat(path.constData(), &facts) == 0 && S_ISSOCK(facts.st_mode))
            ::unlink(path.constData()); // only sockets are ours
    }
}
