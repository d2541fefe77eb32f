// SPDX-License-Identifier: GPL-3.0-or-later
// GroupOutcome: reasons to status reports.
#include "wyndlink/groupoutcome.h"

#include "wyndlink/p2pprotocol.h"

namespace GroupOutcome {

Report removed(const std::string &reason)
{
    // Reasons are compared exactly. Any reason not named here, an empty one included, gives
    // aborted with other.
    if (reason == P2pProtocol::kReasonRequested)
        return Report::statusChange(WYNDLINK_STATUS_STOPPED);
    if (reason == P2pProtocol::kReasonUnavailable)
        return radioGone();
    if (reason == P2pProtocol::kReasonFrequencyConflict)
        return Report::statusChange(WYNDLINK_STATUS_ABORTED, WYNDLINK_ABORT_RESOURCE_IN_USE);
    return otherReason();
}

Report refused(bool radioDisabled, bool radioBusy)
{
    // Disabled is tested first, so a radio that is both disabled and busy reports radio not
    // available.
    if (radioDisabled)
        return radioGone();
    if (radioBusy)
        return Report::statusChange(WYNDLINK_STATUS_ABORTED, WYNDLINK_ABORT_RESOURCE_IN_USE);
    return otherReason();
}

Report radioGone()
{
    return Report::statusChange(WYNDLINK_STATUS_ABORTED, WYNDLINK_ABORT_RADIO_NOT_AVAILABLE);
}

Report otherReason()
{
    return Report::statusChange(WYNDLINK_STATUS_ABORTED, WYNDLINK_ABORT_OTHER);
}

} // namespace GroupOutcome
