// SPDX-License-Identifier: GPL-3.0-or-later
// WyndlinkCore: the library's one state: its lock, callbacks, thread and access point.
#pragma once

#include "wyndlink/ctrlchannel.h"
#include "wyndlink/groupowner.h"
#include "wyndlink/wyndlinkapi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The six exports are its six functions. Each takes the lock and holds it to its end.
//
// The thread (made by init(), joined by close()) waits in poll() on a wake-up descriptor
// and the P2P device's monitor, without the lock. Whatever arrives, and every report that
// an export queued, is handled with the lock held, and the callbacks are called there, one
// at a time: so a callback never overlaps an export or another callback, and none runs
// after close() has returned. close() joins the thread while it holds the lock: the
// thread gives up waiting for the lock as soon as it sees the stop request.
//
// The wake-up descriptor is what init() makes first; close() without it reports "not
// initialised". A failed init() leaves what it made until close() (or the next init(),
// which starts over).
class WyndlinkCore
{
public:
    WyndlinkCore() = default;
    ~WyndlinkCore();
    WyndlinkCore(const WyndlinkCore &) = delete;
    WyndlinkCore &operator=(const WyndlinkCore &) = delete;

    std::uint32_t init();
    void setStatusCallback(WyndlinkStatusChangedCallback callback, void *context);
    void setConnectionCallback(WyndlinkConnectionRequestedCallback callback, void *context);
    std::uint32_t start(const WyndlinkChar *networkName, const WyndlinkChar *passphrase);
    std::uint32_t stop();
    std::uint32_t close();

private:
    StepResult prepare();
    void release();
    void wake();
    // The thread.
    void run();
    bool lockFromThread();
    void serve(const std::vector<std::string> &messages, bool monitorFailed);
    void deliver();
    int waitMs() const;

    std::timed_mutex m_lock;
    WyndlinkStatusChangedCallback m_statusCallback = nullptr;
    void *m_statusContext = nullptr;
    WyndlinkConnectionRequestedCallback m_connectionCallback = nullptr;
    void *m_connectionContext = nullptr;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<GroupOwner> m_owner;
    std::unique_ptr<CtrlChannel> m_monitor; // the thread's own
    bool m_initialised = false;
};
