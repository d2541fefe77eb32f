// SPDX-License-Identifier: GPL-3.0-or-later
// GroupOutcome: what the daemon's refusals and a group's end mean for the access point.
#pragma once

#include "wyndlink/report.h"

#include <string>

// The status reported when the group could not start or went away:
// - P2P-GROUP-REMOVED with reason REQUESTED (someone asked for its removal): stopped;
//   UNAVAILABLE (the radio was switched off or went): aborted, radio not available;
//   FREQ_CONFLICT (the radio works on another channel for something else): aborted,
//   resource in use; any other reason: aborted, other.
// - P2P_GROUP_ADD refused: aborted, radio not available when the radio (or its P2P device)
//   reports its interface disabled; resource in use when another group already runs on
//   the radio (someone else's); else other.
// - No P2P device, or the daemon's P2P device went away (its socket is gone or refuses, or
//   it said it is terminating): aborted, radio not available.
// - The group did not start in time, or its formation failed: aborted, other.
namespace GroupOutcome {

Report removed(const std::string &reason);
Report refused(bool radioDisabled, bool radioBusy);
Report radioGone();
Report otherReason();

} // namespace GroupOutcome
