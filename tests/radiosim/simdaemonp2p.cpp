// SPDX-License-Identifier: GPL-3.0-or-later
// SimDaemon: Wi-Fi Direct: P2P devices, their groups and the radio switch.
#include "tests/radiosim/simdaemon.h"

#include "platform/wifidirect.h"
#include "tests/radiosim/air.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <QRandomGenerator>

namespace {

const QByteArray kOk = "OK\n";
const QByteArray kFail = "FAIL\n";
constexpr int kDefaultFrequency = 2412;
constexpr quint8 kDeviceSalt = 0x40;
constexpr quint8 kGroupSalt = 0x20;

// What P2P_GROUP_ADD asks for.
struct GroupRequest {
    bool persistent = false;
    int networkId = -1;     // persistent=<id>
    int frequency = kDefaultFrequency;
};

// Reads P2P_GROUP_ADD arguments word by word. Empty words and "ht40", "vht" and "he" are skipped;
// any other unknown word, or a number that does not parse, rejects the whole request. Example:
// "persistent=3 freq=2437" gives persistent true, networkId 3, frequency 2437; "persistent" alone
// keeps networkId -1, so a new SSID is made.
std::optional<GroupRequest> parseGroupAdd(const QByteArray &arguments)
{
    GroupRequest request;
    for (const QByteArray &word : arguments.split(' ')) {
        bool ok = true;
        if (word.isEmpty() || word == "ht40" || word == "vht" || word == "he")
            continue;
        if (word == "persistent")
            request.persistent = true;
        else if (word.startsWith("persistent="))
            request.persistent = true, request.networkId = word.mid(11).toInt(&ok);
        else if (word.startsWith("freq="))
            request.frequency = word.mid(5).toInt(&ok);
        else
            return std::nullopt;
        if (!ok)
            return std::nullopt;
    }
    return request;
}

// Each character is drawn uniformly from `alphabet` by the global generator, so results differ
// from run to run.
QByteArray randomText(const char *alphabet, int length)
{
    const QByteArray letters(alphabet);
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text += letters.at(QRandomGenerator::global()->bounded(letters.size()));
    return text;
}

} // namespace

// Builds the P2P device of `radio`: it has no port, so no adapter in the air, and its MAC is
// derived from the radio's with kDeviceSalt. The P2P verbs it receives are routed back here
// through p2pCommand with the device bound in, so a command knows which device it came from.
// Returns false only when manage() refuses the interface.
bool SimDaemon::addP2pDevice(const SimInterface &radio)
{
    SimInterface::Config config;
    config.name = platform::wifidirect::deviceName(QString::fromLatin1(radio.name())).toLatin1();
    config.mac = newMac(radio.config().mac, kDeviceSalt);
    config.parent = radio.name();
    config.p2pDevice = true;
    SimInterface *device = manage(config, m_config.controlDirectory);
    if (!device)
        return false;
    device->setP2pCommands([this, device](const QByteArray &verb, const QByteArray &arguments) {
        return p2pCommand(device, verb, arguments);
    });
    return true;
}

// Returns the first match in m_interfaces, which is kept newest first.
SimInterface *SimDaemon::deviceOf(const QByteArray &radio) const
{
    for (const auto &interface : m_interfaces)
        if (interface->config().p2pDevice && interface->config().parent == radio)
            return interface.get();
    return nullptr;
}

// A group is found through the radio it shares with the device (same parent), not through the
// device itself; the first such group owner is returned.
SimInterface *SimDaemon::groupOf(const SimInterface *device) const
{
    for (const auto &interface : m_interfaces)
        if (interface->config().groupOwner && interface->config().parent == device->config().parent)
            return interface.get();
    return nullptr;
}

QByteArray SimDaemon::p2pCommand(SimInterface *device, const QByteArray &verb, const QByteArray &arguments)
{
    if (verb == CtrlProtocol::kP2pGroupAdd)
        return groupAdd(device, arguments);
    if (verb == CtrlProtocol::kP2pGroupRemove)
        return groupRemove(device, arguments.trimmed());
    return kFail;
}

// Checks come first and have no side effects: a missing or switched-off radio, bad arguments, or a
// group already running on this device all answer FAIL.
QByteArray SimDaemon::groupAdd(SimInterface *device, const QByteArray &arguments)
{
    SimInterface *radio = find(device->config().parent);
    const std::optional<GroupRequest> request = parseGroupAdd(arguments);
    if (!radio || radio->radioOff() || !request || groupOf(device))
        return kFail;
    NetworkBlock block(0);
    // A persistent id must name a stored block that is a P2P group owner block (mode 3), has an
    // SSID and is marked persistent (disabled 2); it is copied so the group cannot change the
    // stored one.
    if (request->networkId >= 0) {
        const NetworkBlock *stored = device->networkBlock(request->networkId);
        if (!stored || stored->mode() != CtrlProtocol::kModeP2pGroupOwner || !stored->hasSsid()
            || stored->get("disabled") != QByteArray(CtrlProtocol::kDisabledPersistent))
            return kFail;
        block = *stored;
    } else {
        block.set("ssid", SsidText::toHexValue("DIRECT-" + randomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 2)));
        block.set("psk", '"' + randomText("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", 8) + '"');
    }
    const int index = m_groupCounts.value(device->name());
    SimInterface::Config config;
    config.name = platform::wifidirect::groupName(QString::fromLatin1(radio->name()), index).toLatin1();
    // The low five bits of the index go into the salt, so index 3 gives 0x23 and index 33 wraps to
    // 0x21.
    config.mac = newMac(radio->config().mac, quint8(kGroupSalt | (index & 0x1f)));
    config.accessPoint = true;
    config.groupOwner = true;
    config.parent = radio->name();
    // Names longer than 15 bytes, or names already taken, are refused before any adapter is made.
    if (config.name.size() > 15 || find(config.name))
        return kFail;
    // The adapter comes first and manage() second; if manage() fails, the adapter just added is
    // removed again, so nothing is left in the air.
    config.port = m_air->addAdapter(m_config.netns, QString::fromLatin1(config.name), config.mac);
    SimInterface *group = config.port.isEmpty() ? nullptr : manage(config, m_config.controlDirectory);
    if (!group) {
        if (!config.port.isEmpty())
            m_air->removeAdapter(config.port);
        return kFail;
    }
    // The counter advances only once the interface exists, so a refused attempt reuses its index;
    // a group whose access point then fails still uses up its index.
    m_groupCounts.insert(device->name(), index + 1);
    // Set before runGroup so that stations joining as soon as the access point opens are already
    // told to the device.
    group->setStationMirror(device);
    if (!group->runGroup(block, request->frequency)) {
        forget(group->name(), true);
        return kFail;
    }
    // Drops the first and last byte of the psk value, which are the quotes around a passphrase
    // such as the generated one.
    const QByteArray passphrase = block.pskValue().mid(1, block.pskValue().size() - 2);
    device->announce(QByteArray(CtrlProtocol::kEventP2pGroupStarted) + ' ' + group->name() + ' '
                     + CtrlProtocol::kP2pRoleGroupOwner + " ssid=\"" + SsidText::escape(block.ssid())
                     + "\" freq=" + QByteArray::number(request->frequency) + " passphrase=\"" + passphrase
                     + "\" go_dev_addr=" + device->config().mac + (request->persistent ? " [PERSISTENT]" : ""));
    return kOk;
}

QByteArray SimDaemon::groupRemove(SimInterface *device, const QByteArray &name)
{
    SimInterface *group = groupOf(device);
    if (!group || group->name() != name)
        return kFail;
    endGroup(group, CtrlProtocol::kP2pReasonRequested);
    return kOk;
}

// The device and the name are taken before forget(), because forget() deletes the group interface
// and `group` must not be used after it.
void SimDaemon::endGroup(SimInterface *group, const QByteArray &reason)
{
    SimInterface *device = deviceOf(group->config().parent);
    const QByteArray name = group->name();
    forget(name, true); // stations leave (told to the device as well), the adapter goes
    if (device)
        device->announce(QByteArray(CtrlProtocol::kEventP2pGroupRemoved) + ' ' + name + ' '
                         + CtrlProtocol::kP2pRoleGroupOwner + " reason=" + reason);
}

// Only a real radio qualifies: one with an adapter port and no parent, so virtual interfaces, P2P
// devices and wired interfaces are refused. Repeating the current state still returns true.
bool SimDaemon::setRadioEnabled(const QByteArray &ifname, bool enabled)
{
    SimInterface *radio = find(ifname);
    if (!radio || radio->config().port.isEmpty() || !radio->config().parent.isEmpty())
        return false;
    SimInterface *device = deviceOf(ifname);
    // The group is ended before the radio is marked off, so its removal is reported with reason
    // UNAVAILABLE.
    if (!enabled && device)
        if (SimInterface *group = groupOf(device))
            endGroup(group, CtrlProtocol::kP2pReasonUnavailable);
    // The switch reaches the radio and each interface made on it, including its P2P device and
    // virtual access points.
    for (const auto &interface : m_interfaces)
        if (interface->config().parent == ifname || interface.get() == radio)
            interface->setRadioOff(!enabled);
    return true;
}
