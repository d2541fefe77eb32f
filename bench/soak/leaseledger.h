// SPDX-License-Identifier: GPL-3.0-or-later
// LeaseLedger: reads what the soak's DHCP clients reported and finds addresses held twice.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The clients' script and the soak's driver write one line per event:
//   <seconds> <mac> bound|renew <address> <lease seconds>
//   <seconds> <mac> deconfig|leasefail|nak - -
//   <seconds> <mac> release|vanish - -
// "release" is written by the driver just before it makes a client release its lease, so it
// stands before the server can give the address to anyone else. "vanish" says the client is
// about to stop without releasing: its lease stays its own until it runs out, and the
// deconfig that follows does not end it.
//
// An address is handed out twice when a client is bound to it while another client still
// holds it: bound or renewed to it, lease not run out, not released, not since bound to
// another address and not deconfigured (a refused renewal, a client-side expiry).
class LeaseLedger
{
public:
    struct Totals {
        std::uint64_t bound = 0;
        std::uint64_t renewed = 0;
        std::uint64_t released = 0;
        std::uint64_t failures = 0; // leasefail and nak
        std::uint64_t handedOutTwice = 0;
        std::vector<std::string> doubles; // a description of each
    };

    // Reads every line of the log; lines it does not understand are skipped.
    void read(std::istream &log);
    Totals check() const;

private:
    struct Event {
        double seconds = 0;
        std::string mac;
        std::string kind;
        std::string address;
        double lease = 0;
    };
    std::vector<Event> m_events;
};
