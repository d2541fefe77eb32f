// SPDX-License-Identifier: GPL-3.0-or-later
// P2pEvent: the event messages of a P2P device that the backend acts on.
#pragma once

#include <optional>
#include <string>

// Read from "<level>TEXT" (a trailing line end is ignored):
//   P2P-GROUP-STARTED <ifname> <GO|client> ssid="..." freq=<MHz> ...
//   P2P-GROUP-REMOVED <ifname> <GO|client> reason=<WORD>
//   P2P-GROUP-FORMATION-FAILURE [...]
//   AP-STA-CONNECTED <mac> [p2p_dev_addr=<mac>]
//   AP-STA-DISCONNECTED <mac> [p2p_dev_addr=<mac>]
//   CTRL-EVENT-TERMINATING
// Every other message, and one of these without its required words (a MAC address that
// is not six hex pairs with colons), is no P2pEvent.
struct P2pEvent {
    enum class Kind { GroupStarted, GroupRemoved, FormationFailure, StationConnected, StationDisconnected, Terminating };

    Kind kind = Kind::Terminating;
    std::string interfaceName; // the group interface (group events)
    bool groupOwner = false;   // the group's role here is GO (group events)
    std::string reason;        // P2P-GROUP-REMOVED
    std::string mac;           // station events, in lower case

    static std::optional<P2pEvent> parse(const std::string &message);
};

// Six hexadecimal pairs separated by colons, in either case.
bool isMacText(const std::string &text);
