// SPDX-License-Identifier: GPL-3.0-or-later
// EventPump: attached clients, socket watching and the round of the WLAN service's thread.
#include "wireless/wlanservice/eventpump.h"

#include "platform/wifidirect.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Both the longest single wait in poll and the interval of the look: once 1000 ms have passed
// since the last look, the clients are PINGed and the control directory is listed again.
constexpr int kRoundMs = 1000;

} // namespace

struct EventPump::Monitor {
    explicit Monitor(const QString &path)
        : client(path)
    {
    }
    WpaClient client;
};

// Both descriptors are non-blocking; if either cannot be made it stays -1, so wake() and
// addWatch() do nothing, poll skips the negative descriptor, and only the one-second look notices
// changes.
EventPump::EventPump(const QString &controlDirectory, Callbacks callbacks)
    : m_directory(controlDirectory)
    , m_callbacks(std::move(callbacks))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

// The thread is stopped first so that it no longer polls the descriptors that are closed here.
EventPump::~EventPump()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
}

// Monitors are attached here, on the caller's thread, before the thread exists; after that only
// the thread touches m_monitors.
void EventPump::start()
{
    if (m_thread.joinable())
        return;
    m_stopping = false;
    addWatch(m_directory);
    // Attached before the first call of the owner can make the daemons report anything.
    syncMonitors(socketNames(m_directory));
    m_thread = std::thread([this] { run(); });
}

// Setting the flag and waking makes poll return at once instead of after up to a second; the
// monitors are cleared only after the join because the thread owns them.
void EventPump::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    wake();
    m_thread.join();
    m_monitors.clear();
}

// The eventfd adds one to its counter, so several wakes before the thread drains it end only one
// wait; the write's result is not needed.
void EventPump::wake()
{
    const quint64 one = 1;
    if (m_wakeFd >= 0)
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

// Called from other threads, hence the lock; watching the socket's directory lets its later
// creation trigger a look, and the wake makes the next round sync the monitors.
void EventPump::watch(const QByteArray &name, const QString &socketPath)
{
    {
        std::lock_guard<std::mutex> lock(m_extrasLock);
        m_extras.insert(name, socketPath);
    }
    addWatch(QFileInfo(socketPath).absolutePath());
    wake();
}

// The monitor itself is dropped by the next syncMonitors, because the name is no longer wanted.
void EventPump::unwatch(const QByteArray &name)
{
    {
        std::lock_guard<std::mutex> lock(m_extrasLock);
        m_extras.remove(name);
    }
    wake();
}

void EventPump::addWatch(const QString &directory)
{
    if (m_inotifyFd >= 0)
        inotify_add_watch(m_inotifyFd, QFile::encodeName(directory).constData(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
}

// QDir::System is what lists sockets; stat then keeps only real sockets, so stray files in the
// directory are ignored, and the names come sorted.
QByteArrayList EventPump::socketNames(const QString &directory)
{
    QByteArrayList names;
    for (const QString &name : QDir(directory).entryList(QDir::System | QDir::Hidden, QDir::Name)) {
        if (platform::wifidirect::isDeviceName(name) || platform::wifidirect::isGroupName(name))
            continue; // Wi-Fi Direct's, not the WLAN service's
        struct stat facts;
        const QByteArray path = QFile::encodeName(QDir(directory).filePath(name));
        if (::stat(path.constData(), &facts) == 0 && S_ISSOCK(facts.st_mode))
            names << QFile::encodeName(name);
    }
    return names;
}

// Reads until the non-blocking read fails, so the descriptor is no longer readable and the next
// poll does not return at once.
void EventPump::drain(int fd)
{
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Opens and attaches clients for sockets that are new, drops those whose socket is gone.
void EventPump::syncMonitors(const QByteArrayList &names)
{
    // An extra socket counts only while its file exists, and it replaces a directory socket of the
    // same name.
    QMap<QByteArray, QString> wanted;
    for (const QByteArray &name : names)
        wanted.insert(name, QDir(m_directory).filePath(QFile::decodeName(name)));
    {
        std::lock_guard<std::mutex> lock(m_extrasLock);
        for (auto it = m_extras.cbegin(); it != m_extras.cend(); ++it)
            if (QFileInfo::exists(it.value()))
                wanted.insert(it.key(), it.value());
    }
    // A monitor whose name is not wanted compares against an empty path and is dropped, as is one
    // whose socket path changed.
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        if (wanted.value(it.key()) != it.value()->client.socketPath())
            it = m_monitors.erase(it);
        else
            ++it;
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (m_monitors.contains(it.key()))
            continue;
        auto monitor = std::make_shared<Monitor>(it.value());
        // A client that fails to open or attach is not kept, so the next look tries again.
        if (monitor->client.open() && monitor->client.socket().attach(1000))
            m_monitors.insert(it.key(), monitor);
    }
}

void EventPump::run()
{
    QElapsedTimer sinceLook;
    sinceLook.start();
    bool look = true;
    while (!m_stopping) {
        if (look) {
            const QByteArrayList names = socketNames(m_directory);
            syncMonitors(names);
            m_callbacks.onInterfaces(names);
            sinceLook.restart();
            look = false;
        }
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
        std::vector<std::pair<QByteArray, std::shared_ptr<Monitor>>> order;
        for (auto it = m_monitors.cbegin(); it != m_monitors.cend(); ++it) {
            fds.push_back({it.value()->client.socket().fd(), POLLIN, 0});
            order.emplace_back(it.key(), it.value());
        }
        // The wait ends at the next look: with 300 ms since the last one, poll waits at most 700
        // ms; it is never negative.
        const int left = int(qMax<qint64>(0, kRoundMs - sinceLook.elapsed()));
        ::poll(fds.data(), nfds_t(fds.size()), left);
        if (fds[0].revents & POLLIN) {
            drain(m_wakeFd);
            look = true;
        }
        if (fds[1].revents & POLLIN) {
            drain(m_inotifyFd);
            look = true;
        }
        // Monitor i sits at fds[i + 2], after the wake and inotify descriptors; a socket that
        // signals but has nothing to read is dropped and attached again at the next look if its
        // file still exists. order keeps a shared pointer, so the Monitor outlives its removal for
        // the reading below.
        for (std::size_t i = 0; i < order.size(); ++i)
            if ((fds[i + 2].revents & (POLLIN | POLLERR | POLLHUP)) && !order[i].second->client.socket().readPending())
                m_monitors.remove(order[i].first);
        // Monitors whose PING fails are dropped here; the next look attaches new ones.
        if (sinceLook.elapsed() >= kRoundMs) {
            // A client of a daemon that restarted is attached to nothing: attach again.
            for (auto it = m_monitors.begin(); it != m_monitors.end();) {
                if (!it.value()->client.ping())
                    it = m_monitors.erase(it);
                else
                    ++it;
            }
            look = true;
        }
        // Events read while a PING waited for its reply are handed on here as well.
        for (const auto &[name, monitor] : order)
            while (const std::optional<QByteArray> message = monitor->client.socket().nextEvent(0))
                m_callbacks.onMessage(name, *message);
        // Runs after every message of this round has been handed on.
        m_callbacks.onRound();
    }
}
