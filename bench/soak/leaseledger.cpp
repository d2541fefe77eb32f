// SPDX-License-Identifier: GPL-3.0-or-later
// LeaseLedger: reads what the soak's DHCP clients reported and finds addresses held twice.
#include "bench/soak/leaseledger.h"

#include <algorithm>
#include <istream>
#include <sstream>

namespace {

// One client's current lease: the address it holds and the time, in the log's seconds, its lease
// runs until (event time plus lease length).
struct Holding {
    std::string address;
    double until = 0;
};

} // namespace

// Each line needs all five whitespace-separated fields or it is skipped. A lease length is parsed
// only for bound and renew. Other kinds keep lease 0, whatever their last two fields say.
void LeaseLedger::read(std::istream &log)
{
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        Event event;
        std::string lease;
        if (!(fields >> event.seconds >> event.mac >> event.kind >> event.address >> lease))
            continue;
        if (event.kind == "bound" || event.kind == "renew") {
            try {
                // std::stod throws on text that does not start with a number, and that line is
                // dropped.
                event.lease = std::stod(lease);
            } catch (const std::exception &) {
                continue;
            }
        }
        m_events.push_back(event);
    }
    // A stable sort keeps events with the same seconds in log order. This matters when, for
    // example, a release and the next bound share a timestamp.
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const Event &a, const Event &b) { return a.seconds < b.seconds; });
}

// Replays the events in time order. It keeps each mac's current holding and each address's holder,
// and the two maps always describe the same leases.
LeaseLedger::Totals LeaseLedger::check() const
{
    Totals totals;
    std::map<std::string, Holding> byMac;
    std::map<std::string, std::string> holderOf; // address -> mac
    // Holds true for a mac from its vanish until its next bound or renew; operator[] gives false
    // for a mac not seen yet.
    std::map<std::string, bool> vanishing;
    // Removes the mac's holding. It erases the address's holder entry only if it still names this
    // mac, because another client may have been bound to the address since.
    const auto drop = [&](const std::string &mac) {
        const auto held = byMac.find(mac);
        if (held == byMac.end())
            return;
        const auto holder = holderOf.find(held->second.address);
        if (holder != holderOf.end() && holder->second == mac)
            holderOf.erase(holder);
        byMac.erase(held);
    };
    for (const Event &event : m_events) {
        if (event.kind == "bound" || event.kind == "renew") {
            ++(event.kind == "bound" ? totals.bound : totals.renewed);
            // Dropping first frees a client's old address when it moves. It also stops a renewal
            // of its own address from finding itself as the other holder.
            drop(event.mac);
            const auto holder = holderOf.find(event.address);
            if (holder != holderOf.end()) {
                const Holding &other = byMac.at(holder->second);
                // Example: a holder bound at 100 with lease 60 runs until 160. A bound at 150
                // counts as a double; a bound at 160 does not.
                if (other.until > event.seconds) {
                    ++totals.handedOutTwice;
                    std::ostringstream what;
                    what.precision(15);
                    what << event.address << " to " << event.mac << " at " << event.seconds << " while "
                         << holder->second << " held it until " << other.until;
                    totals.doubles.push_back(what.str());
                }
                // The earlier holder loses the address either way, so its later events cannot
                // report it again.
                drop(holder->second);
            }
            byMac[event.mac] = Holding{event.address, event.seconds + event.lease};
            holderOf[event.address] = event.mac;
            vanishing[event.mac] = false;
        } else if (event.kind == "release") {
            // count is 0 or 1, so a release is counted only for a client that held something.
            totals.released += byMac.count(event.mac);
            drop(event.mac);
        } else if (event.kind == "vanish") {
            vanishing[event.mac] = true;
        } else if (event.kind == "deconfig" || event.kind == "leasefail" || event.kind == "nak") {
            if (event.kind != "deconfig")
                ++totals.failures;
            // After a vanish, a deconfig, leasefail or nak leaves the holding in place until its
            // lease runs out. Kinds not listed are ignored.
            if (!vanishing[event.mac])
                drop(event.mac);
        }
    }
    return totals;
}
