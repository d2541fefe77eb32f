// SPDX-License-Identifier: GPL-3.0-or-later
// GroupNetwork: the group's network block on the P2P device, and one command to the device.
#pragma once

#include "wyndlink/ctrlchannel.h"
#include "wyndlink/resultcode.h"

#include <string>

// The block of a persistent group owner: the SSID (in hex, so any bytes go), the passphrase
// (quoted), mode 3, disabled 2 and our id_str. add() first removes the blocks with our
// id_str that a run which ended without its stop left behind; the user's blocks are never
// touched. A refused SSID or passphrase fails with its own step (14, 21), a daemon that does
// not answer or refuses anything else with step 8.
namespace GroupNetwork {

// One command: nothing, or `step`'s failure when the device gave no reply.
StepResult ask(CtrlChannel &device, const std::string &command, int step, std::string *reply = nullptr);

// The new block's id in `*id`; on a failure no block of it is left.
StepResult add(CtrlChannel &device, const std::string &ssid, const std::string &passphrase, int *id);
// Removes block `id` (nothing when it is -1 or the device is closed).
void remove(CtrlChannel &device, int id);

} // namespace GroupNetwork
