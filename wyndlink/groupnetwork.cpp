// SPDX-License-Identifier: GPL-3.0-or-later
// GroupNetwork: adding and removing the group's block.
#include "wyndlink/groupnetwork.h"

#include "wyndlink/p2pprotocol.h"
#include "wyndlink/wyndlinkapi.h"

#include <cerrno>
#include <sstream>
#include <vector>

namespace {

std::string hexText(const std::string &bytes)
{
    // Each byte becomes two lowercase hex digits, high nibble first: "Ab" gives 4162.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A reply of one number ("0\n"): the number, or -1.
int numberReply(const std::string &reply)
{
    const std::string text = withoutLineEnd(reply);
    // Only plain digits are accepted, nine at most, so stoi cannot overflow. "0\n" gives 0; "FAIL"
    // or "-1" give -1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return -1;
    return std::stoi(text);
}

bool isOk(const std::string &reply)
{
    // sizeof counts the terminating zero, so the whole kOk text is compared as a prefix.
    return reply.compare(0, sizeof P2pProtocol::kOk - 1, P2pProtocol::kOk) == 0;
}

// The network ids of a LIST_NETWORKS reply.
std::vector<int> listedIds(const std::string &reply)
{
    std::istringstream lines(reply);
    std::string line;
    // The header line is skipped. Each following line is read up to its first tab and kept only
    // when that field is a number.
    std::getline(lines, line); // the header
    std::vector<int> ids;
    while (std::getline(lines, line)) {
        const int id = numberReply(line.substr(0, line.find('\t')));
        if (id >= 0)
            ids.push_back(id);
    }
    return ids;
}

void removeLeftovers(CtrlChannel &device)
{
    std::string list;
    // When the list cannot be had, no leftovers are removed and add() still goes on.
    if (GroupNetwork::ask(device, P2pProtocol::kListNetworks, WYNDLINK_STEP_START, &list))
        return;
    for (const int id : listedIds(list)) {
        std::string idStr;
        const std::string get = std::string(P2pProtocol::kGetNetwork) + ' ' + std::to_string(id) + " id_str";
        // Only a block whose id_str reply, with its line end stripped, equals kIdStr is removed; a
        // block that gives no reply is kept.
        if (!GroupNetwork::ask(device, get, WYNDLINK_STEP_START, &idStr)
            && withoutLineEnd(idStr) == P2pProtocol::kIdStr)
            GroupNetwork::remove(device, id);
    }
}

} // namespace

namespace GroupNetwork {

StepResult ask(CtrlChannel &device, const std::string &command, int step, std::string *reply)
{
    const CtrlChannel::Reply answer = device.request(command, P2pProtocol::kReplyTimeoutMs);
    // Only a missing reply is a failure, and the reply's content is left to the caller to judge.
    // `reply` is set only on success.
    if (!answer.ok())
        return Failure{step, answer.error};
    if (reply)
        *reply = answer.text;
    return std::nullopt;
}

StepResult add(CtrlChannel &device, const std::string &ssid, const std::string &passphrase, int *id)
{
    *id = -1;
    removeLeftovers(device);
    std::string reply;
    if (StepResult failure = ask(device, P2pProtocol::kAddNetwork, WYNDLINK_STEP_START, &reply))
        return failure;
    const int added = numberReply(reply);
    // A reply that is not a number, such as a refusal, fails the start step with -EPROTO.
    if (added < 0)
        return Failure{WYNDLINK_STEP_START, -EPROTO};
    const std::string set = std::string(P2pProtocol::kSetNetwork) + ' ' + std::to_string(added) + ' ';
    const struct {
        std::string field;
        std::string value;
        int step;
    } fields[] = {{"ssid", hexText(ssid), WYNDLINK_STEP_NETWORK_NAME},
                  {"psk", '"' + passphrase + '"', WYNDLINK_STEP_PASSPHRASE},
                  {"mode", P2pProtocol::kModeGroupOwner, WYNDLINK_STEP_START},
                  {"disabled", P2pProtocol::kDisabledPersistent, WYNDLINK_STEP_START},
                  {"id_str", P2pProtocol::kIdStr, WYNDLINK_STEP_START}};
    for (const auto &field : fields) {
        StepResult failure = ask(device, set + field.field + ' ' + field.value, field.step, &reply);
        // A reply without OK is a refusal: -EINVAL for the SSID and passphrase steps, -EPROTO for
        // the others.
        if (!failure && !isOk(reply))
            failure = Failure{field.step, field.step == WYNDLINK_STEP_START ? -EPROTO : -EINVAL};
        if (failure) {
            // Fields are set in array order, and the first failure removes the block and ends the
            // call.
            remove(device, added);
            return failure;
        }
    }
    *id = added;
    return std::nullopt;
}

void remove(CtrlChannel &device, int id)
{
    // The removal's reply and any failure are ignored.
    if (id >= 0 && device.isOpen())
        ask(device, std::string(P2pProtocol::kRemoveNetwork) + ' ' + std::to_string(id), WYNDLINK_STEP_STOP);
}

} // namespace GroupNetwork
