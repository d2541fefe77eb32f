// SPDX-License-Identifier: GPL-3.0-or-later
// WyndlinkCore: the exports' work and the library's thread.
#include "wyndlink/wyndlinkcore.h"

#include "wyndlink/hoststore.h"
#include "wyndlink/p2pprotocol.h"
#include "wyndlink/utf16text.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The thread's lock attempts time out after this long, so while an export holds the lock (close()
// joining, for instance) the thread rechecks m_stopping at least this often.
constexpr auto kLockRetry = 20ms;

// The lock as a guard that also serves std::timed_mutex.
using Guard = std::lock_guard<std::timed_mutex>;

} // namespace

WyndlinkCore::~WyndlinkCore()
{
    // close() joins the thread and clears the callbacks. When nothing was made, it returns a
    // not-initialised code that is ignored here.
    close();
}

void WyndlinkCore::wake()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        // Adding to the eventfd counter makes the thread's poll() return. The result is ignored: a
        // nonzero counter already keeps the descriptor readable.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

std::uint32_t WyndlinkCore::init()
{
    Guard guard(m_lock);
    if (m_initialised)
        return 0; // already done: nothing is made twice
    // A wake-up descriptor without m_initialised means an earlier prepare() stopped part way, so
    // release() tears down what it left before starting over.
    if (m_wakeFd >= 0)
        release(); // what an earlier failed init left
    return resultCode(prepare());
}

StepResult WyndlinkCore::prepare()
{
    // Made first because its presence is what init() and close() take to mean something was made.
    // Each later failure leaves it open for release().
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return Failure{WYNDLINK_STEP_RUNTIME, -errno};
    const std::string directory = HostStore::controlDirectory();
    struct stat facts;
    if (::stat(directory.c_str(), &facts) != 0)
        return Failure{WYNDLINK_STEP_CREATE, -errno};
    if (!S_ISDIR(facts.st_mode))
        return Failure{WYNDLINK_STEP_CREATE, -ENOTDIR};
    // m_stopping is cleared before the thread starts, so its first lockFromThread() does not
    // return at once.
    m_owner = std::make_unique<GroupOwner>(directory);
    m_stopping = false;
    try {
        // Thread creation reports failure by throwing std::system_error. Its code is negated to
        // match the -errno details above, and m_owner stays until release().
        m_thread = std::thread(&WyndlinkCore::run, this);
    } catch (const std::system_error &error) {
        return Failure{WYNDLINK_STEP_CREATE, -error.code().value()};
    }
    m_initialised = true;
    return std::nullopt;
}

// Joins the thread (the lock is held) and lets everything go.
void WyndlinkCore::release()
{
    // The flag is set and the thread woken before the join, so the thread leaves poll() or its
    // lock wait. The caller holds the lock, so the thread can only exit through m_stopping. The
    // owner is reset after the join, when the thread no longer touches it.
    m_stopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    m_owner.reset(); // takes a running group away
    m_monitor.reset();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
    m_stopping = false;
    m_initialised = false;
}

void WyndlinkCore::setStatusCallback(WyndlinkStatusChangedCallback callback, void *context)
{
    Guard guard(m_lock);
    m_statusCallback = callback;
    m_statusContext = context;
}

void WyndlinkCore::setConnectionCallback(WyndlinkConnectionRequestedCallback callback, void *context)
{
    Guard guard(m_lock);
    m_connectionCallback = callback;
    m_connectionContext = context;
}

std::uint32_t WyndlinkCore::start(const WyndlinkChar *networkName, const WyndlinkChar *passphrase)
{
    Guard guard(m_lock);
    if (!m_initialised)
        return Failure{WYNDLINK_STEP_NOT_INITIALISED, 0}.code();
    // Both texts are converted before any check, and a failure in either gives the text step's
    // failure.
    const std::optional<std::string> ssid = Utf16Text::toUtf8(networkName);
    const std::optional<std::string> key = Utf16Text::toUtf8(passphrase);
    StepResult result;
    if (!ssid || !key)
        result = Failure{WYNDLINK_STEP_TEXT, -EILSEQ};
    else if (!Utf16Text::isValidSsid(*ssid))
        result = Failure{WYNDLINK_STEP_NETWORK_NAME, -EINVAL};
    else if (!Utf16Text::isValidPassphrase(*key))
        result = Failure{WYNDLINK_STEP_PASSPHRASE, -EINVAL};
    // A refused start still goes to the owner through startRefused(). The wake-up that follows
    // lets the thread deliver whatever reports either call queued.
    if (result)
        m_owner->startRefused();
    else
        result = m_owner->start(*ssid, *key, GroupOwner::Clock::now());
    wake();
    return resultCode(result);
}

std::uint32_t WyndlinkCore::stop()
{
    Guard guard(m_lock);
    if (!m_initialised)
        return Failure{WYNDLINK_STEP_NOT_INITIALISED, 0}.code();
    const StepResult result = m_owner->stop();
    wake();
    return resultCode(result);
}

std::uint32_t WyndlinkCore::close()
{
    Guard guard(m_lock);
    // m_wakeFd, not m_initialised, decides here, so a failed init() is still torn down.
    if (m_wakeFd < 0)
        return Failure{WYNDLINK_STEP_NOT_INITIALISED, 0}.code();
    release();
    // The callbacks are cleared only after the join, so none can run after close() returns.
    m_statusCallback = nullptr;
    m_statusContext = nullptr;
    m_connectionCallback = nullptr;
    m_connectionContext = nullptr;
    return 0;
}

// The lock, unless a stop request comes first.
bool WyndlinkCore::lockFromThread()
{
    // Once the lock is won, the flag is checked again, and the lock is given back if a stop was
    // requested.
    while (!m_lock.try_lock_for(kLockRetry))
        if (m_stopping)
            return false;
    if (!m_stopping)
        return true;
    m_lock.unlock();
    return false;
}

void WyndlinkCore::run()
{
    std::vector<std::string> messages;
    bool monitorFailed = false;
    for (;;) {
        if (!lockFromThread())
            return;
        int timeoutMs = -1;
        int monitorFd = -1;
        {
            // adopt_lock takes over the lock already held, so it is unlocked at the end of this
            // block even if waitMs() throws.
            std::unique_lock<std::timed_mutex> held(m_lock, std::adopt_lock);
            try {
                serve(messages, monitorFailed);
                deliver();
            } catch (...) {
                // Nothing thrown here may end the thread: what was not handled is dropped.
            }
            timeoutMs = waitMs();
            monitorFd = m_monitor ? m_monitor->fd() : -1;
        }

        // poll() runs without the lock, so exports are not blocked while the thread waits.
        messages.clear();
        monitorFailed = false;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {monitorFd, POLLIN, 0}};
        // With no monitor, only the wake-up descriptor is polled. A timeout of -1 waits until a
        // wake-up or monitor event.
        const int ready = ::poll(fds, monitorFd >= 0 ? 2 : 1, timeoutMs);
        if (m_stopping)
            return;
        std::uint64_t count;
        // One read returns and zeroes the whole counter. The next read fails with EAGAIN because
        // the descriptor is non-blocking, which ends the loop.
        while (::read(m_wakeFd, &count, sizeof count) > 0) {
        }
        if (ready > 0 && monitorFd >= 0 && fds[1].revents != 0) {
            // Events already read are still taken and handled before the failure, in serve()'s
            // order.
            monitorFailed = !m_monitor->readPending() || (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL));
            messages = m_monitor->takeEvents();
        }
    }
}

// With the lock held: a new monitor, the messages, the group's timers.
void WyndlinkCore::serve(const std::vector<std::string> &messages, bool monitorFailed)
{
    // A value here swaps the channel the thread polls. A null channel leaves only the wake-up
    // descriptor.
    if (std::optional<std::unique_ptr<CtrlChannel>> change = m_owner->takeMonitorChange())
        m_monitor = std::move(*change);
    for (const std::string &message : messages)
        m_owner->handleMessage(message);
    if (monitorFailed)
        m_owner->monitorFailed();
    // Ticking after the messages lets the timers see the state the messages produced.
    m_owner->tick(GroupOwner::Clock::now());
}

// With the lock held, on this thread: the callbacks.
void WyndlinkCore::deliver()
{
    for (const Report &report : m_owner->takeReports()) {
        if (report.kind == Report::Kind::Status) {
            if (m_statusCallback)
                m_statusCallback(report.status, report.detail, m_statusContext);
        } else if (m_connectionCallback) {
            // The UTF-16 ID lives until the callback returns, so the pointer passed to it stays
            // valid only for that call.
            const std::u16string id = Utf16Text::fromAscii(P2pProtocol::kDeviceIdPrefix + report.mac);
            m_connectionCallback(reinterpret_cast<const WyndlinkChar *>(id.c_str()), m_connectionContext);
        }
    }
}

int WyndlinkCore::waitMs() const
{
    const std::optional<GroupOwner::Clock::time_point> next = m_owner->nextTick();
    if (!next)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - GroupOwner::Clock::now()).count();
    // duration_cast truncates, so one millisecond is added to avoid waking early: 2.7 ms left
    // gives 2, then 3. A passed deadline gives 0, and poll() returns at once.
    return left > 0 ? int(left) + 1 : 0;
}
