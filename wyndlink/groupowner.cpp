// SPDX-License-Identifier: GPL-3.0-or-later
// GroupOwner: starting, watching and removing the persistent P2P group.
#include "wyndlink/groupowner.h"

#include "wyndlink/groupnetwork.h"
#include "wyndlink/groupoutcome.h"
#include "wyndlink/p2pevent.h"
#include "wyndlink/p2pprotocol.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

bool isSocket(const std::string &path)
{
    struct stat facts;
    // stat follows symbolic links, so a link to a socket counts as a socket.
    return ::stat(path.c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode);
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The sockets in `directory` whose names `wanted` takes, in name order.
template <typename Filter>
std::vector<std::string> socketNames(const std::string &directory, Filter wanted)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (wanted(name) && isSocket(directory + '/' + name))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting makes the order of tries stable rather than the directory's own order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

GroupOwner::GroupOwner(std::string controlDirectory)
    : m_directory(std::move(controlDirectory))
{
}

GroupOwner::~GroupOwner()
{
    close();
}

std::vector<std::string> GroupOwner::deviceNames(const std::string &directory)
{
    return socketNames(directory, [](const std::string &name) { return startsWith(name, P2pProtocol::kDevicePrefix); });
}

std::vector<std::string> GroupOwner::groupNames(const std::string &directory, const std::string &radio)
{
    const std::string prefix = P2pProtocol::kGroupPrefix + radio + '-';
    return socketNames(directory, [&prefix](const std::string &name) {
        // The name must be the prefix plus at least one digit and nothing else. For radio wlan0,
        // kGroupPrefix followed by wlan0-2 matches; wlan0-x and a bare wlan0- do not.
        return name.size() > prefix.size() && startsWith(name, prefix.c_str())
            && name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    });
}

std::string GroupOwner::devicePath() const
{
    return m_directory + '/' + m_deviceName;
}

StepResult GroupOwner::request(const std::string &command, int step, std::string *reply)
{
    return GroupNetwork::ask(m_device, command, step, reply);
}

// The device in use stays while its socket is there; otherwise the first one that takes
// a connection, with a fresh monitor for the library's thread.
StepResult GroupOwner::openDevice(Opened *opened)
{
    *opened = Opened::Yes;
    // A device that is still open and whose socket file still exists is reused, with no new
    // monitor.
    if (m_device.isOpen() && isSocket(devicePath()))
        return std::nullopt;
    dropDevice();
    for (const std::string &name : deviceNames(m_directory)) {
        // A device whose socket cannot be opened is skipped for the next one. The first one that
        // opens is kept, and its monitor must attach or the whole call fails.
        if (m_device.open(m_directory + '/' + name) != 0)
            continue;
        m_deviceName = name;
        auto monitor = std::make_unique<CtrlChannel>();
        const int status = monitor->open(devicePath());
        // The monitor is a second connection to the same socket, attached for event messages and
        // kept apart from the request connection.
        const int attached = status == 0 ? monitor->attach(P2pProtocol::kReplyTimeoutMs) : status;
        if (attached != 0) {
            dropDevice();
            return Failure{WYNDLINK_STEP_START, attached};
        }
        // Holding the new monitor here tells the caller of takeMonitorChange to switch to it.
        m_monitorChange = std::move(monitor);
        return std::nullopt;
    }
    *opened = Opened::NoDevice;
    // Having no device at all is not a failure here; start() turns it into an abort.
    return std::nullopt;
}

void GroupOwner::dropDevice()
{
    // An empty pointer is stored as the change, so takeMonitorChange yields a value holding null,
    // which differs from no change at all.
    if (m_device.isOpen() || !m_deviceName.empty())
        m_monitorChange = std::unique_ptr<CtrlChannel>();
    m_device.close();
    m_deviceName.clear();
    // The block id is forgotten without a removal, since the device that holds it is closed.
    m_networkId = -1;
}

StepResult GroupOwner::start(const std::string &ssid, const std::string &passphrase, Clock::time_point now)
{
    // A start while one is already running returns success and reports nothing.
    if (m_phase == Phase::Starting || m_phase == Phase::Started)
        return std::nullopt;
    Opened opened;
    if (StepResult failure = openDevice(&opened)) {
        m_phase = Phase::Created;
        return failure;
    }
    if (opened == Opened::NoDevice) {
        // With no P2P device, radio not available is reported and the call itself succeeds.
        abort(GroupOutcome::radioGone());
        return std::nullopt;
    }
    if (StepResult failure = GroupNetwork::add(m_device, ssid, passphrase, &m_networkId)) {
        m_phase = Phase::Created;
        return failure;
    }
    std::string reply;
    const std::string command = std::string(P2pProtocol::kGroupAdd) + ' ' + P2pProtocol::kPersistentArgument
        + std::to_string(m_networkId);
    // With no reply to the group request, the block is removed and the phase returns to Created
    // with the failure.
    if (StepResult failure = request(command, WYNDLINK_STEP_START, &reply)) {
        removeNetwork();
        m_phase = Phase::Created;
        return failure;
    }
    if (!startsWith(reply, P2pProtocol::kOk)) {
        removeNetwork();
        // A refusal is reported as a status, and the radio is probed only now to choose the abort
        // reason.
        abort(GroupOutcome::refused(radioDisabled(), radioBusy()));
        return std::nullopt;
    }
    m_phase = Phase::Starting;
    m_abandoned = false;
    // Both deadlines count from the caller's `now`, which tick() and nextTick() later compare
    // against.
    m_startDeadline = now + std::chrono::milliseconds(P2pProtocol::kStartTimeoutMs);
    m_nextLook = now + std::chrono::milliseconds(P2pProtocol::kLivenessPeriodMs);
    report(Report::statusChange(WYNDLINK_STATUS_CREATED));
    return std::nullopt;
}

void GroupOwner::removeNetwork()
{
    GroupNetwork::remove(m_device, m_networkId);
    m_networkId = -1;
}

std::string GroupOwner::radioName() const
{
    // min keeps substr in range, so a name shorter than the prefix gives an empty radio name.
    return m_deviceName.substr(std::min(m_deviceName.size(), std::char_traits<char>::length(P2pProtocol::kDevicePrefix)));
}

// A radio switched off shows its interface disabled, on the radio or on its P2P device.
bool GroupOwner::radioDisabled()
{
    const std::string radio = radioName();
    const std::string wanted = std::string(P2pProtocol::kStateKey) + '=' + P2pProtocol::kStateDisabled;
    std::string status;
    // The device's STATUS is searched for the key=value text first. Only when that finds nothing
    // is the radio's own socket asked.
    if (!request(P2pProtocol::kStatus, WYNDLINK_STEP_START, &status) && status.find(wanted) != std::string::npos)
        return true;
    // The radio channel is temporary and closes when this scope ends.
    CtrlChannel radioChannel;
    if (radio.empty() || radioChannel.open(m_directory + '/' + radio) != 0)
        return false;
    const CtrlChannel::Reply reply = radioChannel.request(P2pProtocol::kStatus, P2pProtocol::kReplyTimeoutMs);
    return reply.ok() && reply.text.find(wanted) != std::string::npos;
}

// Another group (someone else's) runs on our radio: its interface's socket is there.
bool GroupOwner::radioBusy() const
{
    return !radioName().empty() && !groupNames(m_directory, radioName()).empty();
}

StepResult GroupOwner::stop()
{
    // Stopped or Aborted: nothing to do and no report. Created: only the STOPPED report.
    switch (m_phase) {
    case Phase::Stopped:
    case Phase::Aborted:
        return std::nullopt;
    case Phase::Created:
        break;
    case Phase::Starting:
        m_abandoned = true; // it may still come up: it goes then
        removeNetwork();
        break;
    case Phase::Started:
        // Without a reply the phase stays Started and the failure is returned, so stop() can be
        // tried again.
        if (StepResult failure = request(std::string(P2pProtocol::kGroupRemove) + ' ' + m_group, WYNDLINK_STEP_STOP))
            return failure;
        endGroup(); // removed now, or gone already
        break;
    }
    m_phase = Phase::Stopped;
    report(Report::statusChange(WYNDLINK_STATUS_STOPPED));
    return std::nullopt;
}

void GroupOwner::startRefused()
{
    if (m_phase != Phase::Starting && m_phase != Phase::Started)
        m_phase = Phase::Created;
}

void GroupOwner::close()
{
    // The removal's result is ignored; close() goes on either way and reports nothing.
    if (m_phase == Phase::Started && m_device.isOpen())
        request(std::string(P2pProtocol::kGroupRemove) + ' ' + m_group, WYNDLINK_STEP_STOP);
    endGroup();
    dropDevice();
    // Clears the change that dropDevice stored, so no monitor change is left after close().
    m_monitorChange.reset();
    m_phase = Phase::Stopped;
}

void GroupOwner::endGroup()
{
    m_group.clear();
    m_stations.clear();
    removeNetwork();
}

void GroupOwner::abort(const Report &outcome)
{
    // A start in flight is marked abandoned, so a group that still comes up is removed.
    if (m_phase == Phase::Starting)
        m_abandoned = true;
    endGroup();
    // Only a STOPPED outcome (a REQUESTED removal) ends in Stopped; every other outcome ends in
    // Aborted.
    m_phase = outcome.status == WYNDLINK_STATUS_STOPPED ? Phase::Stopped : Phase::Aborted;
    report(outcome);
}

std::optional<std::unique_ptr<CtrlChannel>> GroupOwner::takeMonitorChange()
{
    // Moved out and reset, so each change is taken once. No value means no change, a null pointer
    // means drop the monitor, and any other pointer is the new monitor.
    std::optional<std::unique_ptr<CtrlChannel>> change = std::move(m_monitorChange);
    m_monitorChange.reset();
    return change;
}

void GroupOwner::groupStarted(const std::string &interfaceName)
{
    // Only the first owner group while Starting is adopted. A group that comes up after stop() or
    // an abort is removed by name, and the mark is cleared.
    if (m_phase == Phase::Starting && m_group.empty() && !m_abandoned) {
        m_group = interfaceName;
        m_phase = Phase::Started;
        report(Report::statusChange(WYNDLINK_STATUS_STARTED));
    } else if (m_abandoned && m_device.isOpen()) {
        request(std::string(P2pProtocol::kGroupRemove) + ' ' + interfaceName, WYNDLINK_STEP_STOP);
        m_abandoned = false;
    }
}

void GroupOwner::groupRemoved(const std::string &interfaceName, const std::string &reason)
{
    // Removals of other interfaces, or any removal while not Started, are ignored.
    if (m_phase == Phase::Started && interfaceName == m_group)
        abort(GroupOutcome::removed(reason));
}

void GroupOwner::handleMessage(const std::string &message)
{
    const std::optional<P2pEvent> event = P2pEvent::parse(message);
    if (!event)
        return;
    switch (event->kind) {
    case P2pEvent::Kind::GroupStarted:
        // Only groups in which this side is the owner count.
        if (event->groupOwner)
            groupStarted(event->interfaceName);
        break;
    case P2pEvent::Kind::GroupRemoved:
        groupRemoved(event->interfaceName, event->reason);
        break;
    case P2pEvent::Kind::FormationFailure:
        if (m_phase == Phase::Starting)
            abort(GroupOutcome::otherReason());
        break;
    case P2pEvent::Kind::StationConnected:
        // Each station MAC is reported once while Started; a repeated connect is ignored until a
        // disconnect erases that MAC.
        if (m_phase == Phase::Started && m_stations.insert(event->mac).second)
            report(Report::connection(event->mac));
        break;
    case P2pEvent::Kind::StationDisconnected:
        m_stations.erase(event->mac);
        break;
    case P2pEvent::Kind::Terminating:
        monitorFailed();
        break;
    }
}

// The daemon's P2P device is gone: whatever ran on it is gone with it.
void GroupOwner::monitorFailed()
{
    // Taken before dropDevice, which forgets the block id so that abort() sends no removal to a
    // dead device.
    const bool active = m_phase == Phase::Starting || m_phase == Phase::Started;
    dropDevice();
    if (active)
        abort(GroupOutcome::radioGone());
}

void GroupOwner::tick(Clock::time_point now)
{
    const bool active = m_phase == Phase::Starting || m_phase == Phase::Started;
    if (!active)
        return;
    // The start deadline is checked before liveness, so an overdue start aborts with other, not
    // with radio gone.
    if (m_phase == Phase::Starting && now >= m_startDeadline) {
        abort(GroupOutcome::otherReason());
        return;
    }
    if (now < m_nextLook)
        return;
    m_nextLook = now + std::chrono::milliseconds(P2pProtocol::kLivenessPeriodMs);
    // A missing socket file, or a ping that is refused, counts as the device gone.
    if (!isSocket(devicePath()) || !answers())
        monitorFailed();
}

// A socket file that nobody serves any more (the daemon was killed) refuses at once; a
// daemon that is merely slow is given the benefit of the doubt.
bool GroupOwner::answers()
{
    const CtrlChannel::Reply reply = m_device.request(P2pProtocol::kPing, P2pProtocol::kPingTimeoutMs);
    // A timeout or any other error still counts as alive; only a refused, missing or unconnected
    // socket fails.
    return reply.error != -ECONNREFUSED && reply.error != -ENOENT && reply.error != -ENOTCONN;
}

std::optional<GroupOwner::Clock::time_point> GroupOwner::nextTick() const
{
    // While Starting, the earlier of the two times is due; phases other than Starting and Started
    // need no tick.
    if (m_phase == Phase::Starting)
        return std::min(m_startDeadline, m_nextLook);
    if (m_phase == Phase::Started)
        return m_nextLook;
    return std::nullopt;
}

std::deque<Report> GroupOwner::takeReports()
{
    std::deque<Report> reports;
    // Swapping hands the queue over and leaves it empty.
    reports.swap(m_reports);
    return reports;
}
