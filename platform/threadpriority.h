// SPDX-License-Identifier: GPL-3.0-or-later
// A higher scheduling priority for the calling thread, for work that frames wait on.
#pragma once

// Gives the calling thread (only it, not the process) a scheduling weight above ordinary
// programs and, where the scheduler knows it, a short slice, so that once woken it runs
// before a busy machine's other work, as the kernel's own forwarding does; it still shares
// the processor and cannot starve anyone. False when
// the system refused (without the privilege to raise priorities); the thread then keeps its
// priority and works as before.
bool raiseCurrentThreadPriority();
