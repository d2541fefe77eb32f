// SPDX-License-Identifier: GPL-3.0-or-later
// P2pEvent: reading the P2P device's event messages.
#include "wyndlink/p2pevent.h"

#include "wyndlink/ctrlchannel.h"
#include "wyndlink/p2pprotocol.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace {

// Splitting on whitespace drops a trailing line end and repeated spaces. A quoted value with
// spaces, such as ssid="a b", falls into several words, which does no harm here because only the
// first three words and the reason= word are read.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream stream(text);
    std::vector<std::string> out;
    for (std::string word; stream >> word;)
        out.push_back(word);
    return out;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The words are the event name, the interface and the role. Any later word starting with reason=
// sets the reason, and the last such word wins. "P2P-GROUP-REMOVED p2p-wlan0-0 GO
// reason=REQUESTED" gives interface p2p-wlan0-0, owner true and reason REQUESTED. A role other
// than GO is kept as not the owner rather than refused.
std::optional<P2pEvent> groupEvent(P2pEvent::Kind kind, const std::vector<std::string> &args)
{
    if (args.size() < 3 || args[1].empty())
        return std::nullopt;
    P2pEvent event;
    event.kind = kind;
    event.interfaceName = args[1];
    event.groupOwner = args[2] == P2pProtocol::kRoleGroupOwner;
    const std::string key = P2pProtocol::kReasonKey;
    for (std::size_t i = 3; i < args.size(); ++i)
        if (args[i].compare(0, key.size(), key) == 0)
            event.reason = args[i].substr(key.size());
    return event;
}

// The address is lowered so that one station has one spelling whatever case the daemon used.
std::optional<P2pEvent> stationEvent(P2pEvent::Kind kind, const std::vector<std::string> &args)
{
    if (args.size() < 2 || !isMacText(args[1]))
        return std::nullopt;
    P2pEvent event;
    event.kind = kind;
    event.mac = lowered(args[1]);
    return event;
}

} // namespace

// Positions 2, 5, 8, 11 and 14 must be colons and the rest hex digits. "02:00:00:00:01:00" passes,
// while "2:00:00:00:01:00" fails on its length of 16.
bool isMacText(const std::string &text)
{
    if (text.size() != 17)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::optional<P2pEvent> P2pEvent::parse(const std::string &message)
{
    if (!CtrlChannel::isEvent(message))
        return std::nullopt;
    // The words start after the first '>', which closes the level, so "<3>CTRL-EVENT-TERMINATING"
    // gives the single word CTRL-EVENT-TERMINATING.
    const std::vector<std::string> args = words(message.substr(message.find('>') + 1));
    if (args.empty())
        return std::nullopt;
    const std::string &name = args[0];
    if (name == P2pProtocol::kEventGroupStarted)
        return groupEvent(Kind::GroupStarted, args);
    if (name == P2pProtocol::kEventGroupRemoved)
        return groupEvent(Kind::GroupRemoved, args);
    if (name == P2pProtocol::kEventStationConnected)
        return stationEvent(Kind::StationConnected, args);
    if (name == P2pProtocol::kEventStationDisconnected)
        return stationEvent(Kind::StationDisconnected, args);
    // These two kinds need no arguments, and any extra words are ignored, so only the kind is set.
    P2pEvent event;
    if (name == P2pProtocol::kEventFormationFailure)
        event.kind = Kind::FormationFailure;
    else if (name == P2pProtocol::kEventTerminating)
        event.kind = Kind::Terminating;
    else
        return std::nullopt;
    return event;
}
