// SPDX-License-Identifier: GPL-3.0-or-later
// PollWindow: how long an engine thread keeps looking at its empty queue before it sleeps.
#include "engine/pollwindow.h"

#include <algorithm>

PollWindow::PollWindow(Duration limit)
    : m_limit(std::max(limit, Duration::zero()))
{
}

void PollWindow::observe(Duration gap)
{
    if (m_limit <= Duration::zero())
        return;
    if (gap > m_window && gap <= m_limit) {
        m_window = std::min(std::max(m_window * 2, std::min(kStart, m_limit)), m_limit);
    } else if (gap > m_limit) {
        m_window /= 2;
        if (m_window < kStart)
            m_window = Duration::zero();
    }
}
