// SPDX-License-Identifier: GPL-3.0-or-later
// PollWindow: how long an engine thread keeps looking at its empty queue before it sleeps.
#pragma once

#include <chrono>

// How this works: waking a sleeping engine thread costs tens of microseconds (more on a
// virtual machine, whose idle processor halts and must be woken by its host), and when
// frames come one at a time (a request and its answer, a game's small packets) that wake-up
// is most of a frame's time through the router. After its queue ran empty an engine therefore
// keeps reading it for a while, the window, yielding the processor to any other thread that
// is ready, and sleeps only when the window passed without a frame.
//
// The window adapts to the gaps between an empty queue and its next frame, as the kernel's
// own halt polling does: a gap that a larger window would have caught (longer than the
// window, at most the limit) doubles the window, starting from kStart; a gap longer than the
// limit halves it, and a window that falls below kStart is shut. Traffic that pauses longer
// than the limit (idle pings, a quiet network) thus keeps the window shut, and a waiting
// engine costs no processor time; a steady exchange of small packets opens it up to the limit.
// A limit of zero turns polling off.
class PollWindow
{
public:
    using Duration = std::chrono::nanoseconds;
    static constexpr Duration kStart = std::chrono::microseconds(10);

    explicit PollWindow(Duration limit);

    Duration window() const { return m_window; }
    Duration limit() const { return m_limit; }

    // The queue gave its next frame `gap` after it was found empty (polling and sleeping both
    // count).
    void observe(Duration gap);

private:
    Duration m_limit;
    Duration m_window{0};
};
