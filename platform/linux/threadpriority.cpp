// SPDX-License-Identifier: GPL-3.0-or-later
// A higher scheduling priority for the calling thread: a lower nice value and a short slice.
//
// On Linux the nice value belongs to each thread; -10 weighs about ten times an ordinary
// task's under the fair scheduler, which gives the thread its share first but leaves every
// other task its own. Weight alone does not make a woken thread run sooner, though: the
// fair scheduler (EEVDF, Linux 6.6 and later) lets the running task finish its slice unless
// the woken one asked for a shorter slice (sched_setattr's sched_runtime for the normal
// policy, honoured since Linux 6.12, ignored before). The thread asks for the shortest,
// 0.1 ms, as a task that runs briefly for each frame. A real-time policy would preempt at
// once but could hold a processor for as long as frames keep coming.
#include "platform/threadpriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr int kNiceValue = -10;
constexpr std::uint64_t kSliceNs = 100000;

// The kernel's struct sched_attr (first version, 48 bytes); glibc has no wrapper here.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

} // namespace

bool raiseCurrentThreadPriority()
{
    const auto thread = static_cast<pid_t>(syscall(SYS_gettid));
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = kNiceValue;
    attr.runtime = kSliceNs;
    if (syscall(SYS_sched_setattr, thread, &attr, 0u) == 0)
        return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kNiceValue) == 0;
}
