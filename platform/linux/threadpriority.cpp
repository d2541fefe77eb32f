// SPDX-License-Identifier: GPL-3.0-or-later
// A higher scheduling priority for the calling thread: a lower nice value for its task.
//
// On Linux the nice value belongs to each thread (setpriority on a thread id); -10 weighs
// about ten times an ordinary task's under the fair scheduler, which both shortens the wait
// of a woken thread and leaves every other task its share. A real-time policy would preempt
// at once but could hold a processor for as long as frames keep coming.
#include "platform/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kNiceValue = -10;
}

bool raiseCurrentThreadPriority()
{
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread, kNiceValue) == 0;
}
