// SPDX-License-Identifier: GPL-3.0-or-later
// SimInterface: commands, choice of network, association and events of one interface.
#include "tests/radiosim/siminterface.h"

#include "tests/radiosim/controlserver.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

// Delay between SCAN's started event and its results event.
constexpr int kScanMs = 400;
// Capability bits of DRIVER_FLAGS (only the names matter to clients).
constexpr quint64 kFlagWired = 0x10;
constexpr quint64 kFlagAccessPoint = 0x40;
constexpr quint64 kFlagAdHoc = 0x08000000;

const QByteArray kOk = "OK\n";
const QByteArray kFail = "FAIL\n";

// Example: a mask of 0x10 | 0x40 = 0x50 gives "0000000000000050".
QByteArray hex16(quint64 value)
{
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

} // namespace

SimInterface::SimInterface(const Config &config, Air *air, EventSink globalEvents, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_air(air)
    , m_globalEvents(std::move(globalEvents))
{
}

SimInterface::~SimInterface() = default;

// The socket is named after the interface inside the control directory, and each command on it is
// answered by handle().
bool SimInterface::listen(const QString &controlDirectory)
{
    m_server = std::make_unique<ControlServer>([this](const QByteArray &command) { return handle(command); });
    return m_server->listen(QDir(controlDirectory).filePath(QString::fromLatin1(m_config.name)));
}

QString SimInterface::socketPath() const
{
    return m_server ? m_server->path() : QString();
}

// Each event gets the "<level>" prefix at info level and goes to this socket's monitors, if
// listening, and then to the daemon's global sink with the interface's name.
void SimInterface::emitEvent(const QByteArray &text)
{
    const QByteArray message = "<" + QByteArray::number(CtrlProtocol::kLevelInfo) + ">" + text;
    if (m_server)
        m_server->sendEvent(message);
    m_globalEvents(m_config.name, message);
}

void SimInterface::setState(State state)
{
    m_state = state;
}

// The verb is everything up to the first space. PING and STATUS count only without arguments;
// "STATUS x" falls through to UNKNOWN COMMAND. Verbs with the P2P prefix answer FAIL unless a
// handler was set.
QByteArray SimInterface::handle(const QByteArray &command)
{
    const int space = command.indexOf(' ');
    const QByteArray verb = space < 0 ? command : command.left(space);
    const QByteArray arguments = space < 0 ? QByteArray() : command.mid(space + 1);
    if (verb == CtrlProtocol::kPing && space < 0)
        return "PONG\n";
    if (verb == CtrlProtocol::kStatus && space < 0)
        return status();
    if (verb == CtrlProtocol::kListNetworks)
        return listNetworks();
    if (verb == CtrlProtocol::kAddNetwork)
        return addNetwork();
    if (verb == CtrlProtocol::kSetNetwork)
        return setNetwork(arguments);
    if (verb == CtrlProtocol::kGetNetwork)
        return getNetwork(arguments);
    if (verb == CtrlProtocol::kRemoveNetwork)
        return removeNetwork(arguments);
    if (verb == CtrlProtocol::kSelectNetwork)
        return selectNetwork(arguments);
    if (verb == CtrlProtocol::kEnableNetwork)
        return enableNetwork(arguments, true);
    if (verb == CtrlProtocol::kDisableNetwork)
        return enableNetwork(arguments, false);
    if (verb == CtrlProtocol::kDisconnect)
        return disconnectCommand();
    if (verb == CtrlProtocol::kReconnect)
        return reconnect();
    if (verb == CtrlProtocol::kScan)
        return scan();
    if (verb == CtrlProtocol::kScanResults)
        return scanResults();
    if (verb == CtrlProtocol::kDriverFlags)
        return driverFlags();
    if (verb.startsWith(CtrlProtocol::kP2pCommandPrefix))
        return m_p2pCommands ? m_p2pCommands(verb, arguments) : kFail;
    if (verb == "LEVEL")
        return kFail;
    return "UNKNOWN COMMAND\n";
}

// The connection lines appear only when COMPLETED, the joined BSS still exists in the air and the
// current block still exists. A BSS this interface hosts reports the interface's own MAC and mode
// AP or P2P GO.
QByteArray SimInterface::status() const
{
    // Indexed by int(State), so the order must follow the State enum.
    static const char *const names[] = {"DISCONNECTED", "SCANNING", "ASSOCIATING", "COMPLETED"};
    QByteArray text;
    const Air::Bss *bss = m_air->find(m_bssId);
    const NetworkBlock *block = m_networks.value(m_currentId).get();
    if (m_state == State::Completed && bss && block) {
        const bool own = bss->owner == this;
        text += "bssid=" + (own ? m_config.mac : bss->bssid) + '\n';
        text += "freq=" + QByteArray::number(bss->frequency) + '\n';
        text += "ssid=" + SsidText::escape(bss->ssid) + '\n';
        text += "id=" + QByteArray::number(m_currentId) + '\n';
        if (!block->idStr().isEmpty())
            text += "id_str=" + block->idStr() + '\n';
        text += QByteArray("mode=") + (own ? (m_config.groupOwner ? "P2P GO" : "AP") : bss->adHoc ? "IBSS" : "station") + '\n';
        text += "pairwise_cipher=" + bss->security.cipherText() + '\n';
        text += "group_cipher=" + bss->security.cipherText() + '\n';
        text += "key_mgmt=" + bss->security.keyManagementText() + '\n';
    }
    // A switched-off radio reports INTERFACE_DISABLED whatever m_state holds.
    text += QByteArray("wpa_state=") + (m_radioOff ? CtrlProtocol::kStateInterfaceDisabled : names[int(m_state)]) + '\n';
    if (m_config.p2pDevice)
        text += "p2p_device_address=" + m_config.mac + '\n';
    text += "address=" + m_config.mac + '\n';
    // A version 5 UUID of the MAC's six bytes under the null namespace, so the same MAC always
    // gives the same uuid.
    const QUuid uuid = QUuid::createUuidV5(QUuid(), QByteArray::fromHex(QByteArray(m_config.mac).replace(':', "")));
    text += "uuid=" + uuid.toByteArray(QUuid::WithoutBraces) + '\n';
    return text;
}

QByteArray SimInterface::listNetworks() const
{
    QByteArray text = QByteArray(CtrlProtocol::kNetworkListHeader) + '\n';
    for (const auto &block : m_networks) {
        QByteArray flags;
        // [CURRENT] needs both the current id and the COMPLETED state; a network still being
        // joined has no flag.
        if (block->id() == m_currentId && m_state == State::Completed)
            flags += "[CURRENT]";
        if (block->disabled())
            flags += "[DISABLED]";
        if (block->get("disabled") == QByteArray(CtrlProtocol::kDisabledPersistent))
            flags += "[P2P-PERSISTENT]";
        if (isTemporarilyDisabled(block->id()))
            flags += "[TEMP-DISABLED]";
        text += QByteArray::number(block->id()) + '\t' + SsidText::escape(block->ssid()) + "\tany\t" + flags + '\n';
    }
    return text;
}

QByteArray SimInterface::addNetwork()
{
    // The next id is one above the highest: with ids 0, 1, 2, removing 1 still gives 3, while
    // removing 2 gives 2 again.
    const int id = m_networks.isEmpty() ? 0 : m_networks.lastKey() + 1;
    m_networks.insert(id, std::make_shared<NetworkBlock>(id));
    emitEvent(QByteArray(CtrlProtocol::kEventNetworkAdded) + ' ' + QByteArray::number(id));
    return QByteArray::number(id) + '\n';
}

NetworkBlock *SimInterface::network(const QByteArray &idText)
{
    bool ok = false;
    const int id = idText.toInt(&ok);
    // A non-numeric or unknown id gives null.
    return ok ? m_networks.value(id).get() : nullptr;
}

QByteArray SimInterface::setNetwork(const QByteArray &arguments)
{
    const QByteArrayList parts = arguments.split(' ');
    if (parts.size() < 3)
        return kFail;
    NetworkBlock *block = network(parts.at(0));
    if (!block || parts.at(1).isEmpty())
        return kFail;
    // The value is the rest of the line after the id and the field, spaces kept: "0 ssid \"my
    // net\"" skips 1 + 4 + 2 = 7 bytes and keeps "\"my net\"".
    const QByteArray value = arguments.mid(parts.at(0).size() + parts.at(1).size() + 2);
    return block->set(parts.at(1), value) ? kOk : kFail;
}

QByteArray SimInterface::getNetwork(const QByteArray &arguments) const
{
    const QByteArrayList parts = arguments.split(' ');
    bool ok = false;
    const int id = parts.value(0).toInt(&ok);
    // Exactly an id and a field name are accepted; a field the block does not know also answers
    // FAIL.
    const NetworkBlock *block = ok && parts.size() == 2 ? m_networks.value(id).get() : nullptr;
    const std::optional<QByteArray> value = block ? block->get(parts.at(1)) : std::nullopt;
    return value ? *value : kFail;
}

QByteArray SimInterface::removeNetwork(const QByteArray &argument)
{
    QList<int> ids;
    // The ids are collected first so removing from m_networks does not disturb the loop; "all" on
    // an empty list answers OK with no events.
    if (argument == "all") {
        ids = m_networks.keys();
    } else {
        const NetworkBlock *block = network(argument);
        if (!block)
            return kFail;
        ids << block->id();
    }
    for (const int id : ids) {
        // Association and connection are ended while the block still exists.
        if (id == m_associating)
            cancelAssociation();
        if (id == m_currentId)
            leave(true);
        m_networks.remove(id);
        m_disabledUntil.remove(id);
        emitEvent(QByteArray(CtrlProtocol::kEventNetworkRemoved) + ' ' + QByteArray::number(id));
    }
    scheduleReconsider(0);
    return kOk;
}

// Joins this network: enables it and disables every other one.
QByteArray SimInterface::selectNetwork(const QByteArray &argument)
{
    NetworkBlock *chosen = network(argument);
    if (!chosen)
        return kFail;
    cancelAssociation();
    // Re-selecting the current network keeps the connection; only a different current network is
    // left.
    if (m_currentId >= 0 && m_currentId != chosen->id())
        leave(true);
    for (const auto &block : m_networks)
        block->setDisabled(block.get() != chosen);
    m_disabledUntil.remove(chosen->id());
    m_heldDisconnected = false;
    scheduleReconsider(0);
    return kOk;
}

QByteArray SimInterface::enableNetwork(const QByteArray &argument, bool enable)
{
    QList<NetworkBlock *> blocks;
    if (argument == "all") {
        for (const auto &block : m_networks)
            blocks << block.get();
    } else if (NetworkBlock *block = network(argument)) {
        blocks << block;
    } else {
        return kFail;
    }
    for (NetworkBlock *block : blocks) {
        // Enabling leaves any temporary disable in place; only SELECT_NETWORK clears it.
        block->setDisabled(!enable);
        if (!enable && block->id() == m_associating)
            cancelAssociation();
        if (!enable && block->id() == m_currentId)
            leave(true);
    }
    scheduleReconsider(0);
    return kOk;
}

QByteArray SimInterface::disconnectCommand()
{
    // Held is set before leaving, so a reconsider set off meanwhile joins nothing.
    m_heldDisconnected = true;
    cancelAssociation();
    leave(true);
    return kOk;
}

QByteArray SimInterface::reconnect()
{
    // Clears the hold without leaving anything already joined; the choice is made again at once.
    m_heldDisconnected = false;
    scheduleReconsider(0);
    return kOk;
}

// Order of answers: radio off FAIL, no adapter OK with no events, a scan already pending
// FAIL-BUSY. Otherwise the results come kScanMs later, and m_scanning is cleared before the
// results event so a monitor can scan again at once.
QByteArray SimInterface::scan()
{
    if (m_radioOff)
        return kFail;
    if (m_config.port.isEmpty())
        return kOk; // nothing to scan with, as a wired interface
    if (m_scanning)
        return QByteArray(CtrlProtocol::kFailBusy) + '\n';
    m_scanning = true;
    emitEvent(QByteArray(CtrlProtocol::kEventScanStarted) + ' ');
    QTimer::singleShot(kScanMs, this, [this] {
        scanQuietly();
        m_scanning = false;
        emitEvent(QByteArray(CtrlProtocol::kEventScanResults) + ' ');
    });
    return kOk;
}

// Results are cleared even without an adapter. BSSes this interface runs, matched by BSSID or
// owner, are left out so an access point never sees itself.
void SimInterface::scanQuietly()
{
    m_lastScan.clear();
    if (m_config.port.isEmpty())
        return;
    for (const Air::Bss *bss : m_air->inSight(m_config.port))
        if (bss->bssid != m_config.mac && bss->owner != this)
            m_lastScan.append(*bss);
}

// Shows the last completed scan, not what is in the air now; each line is BSSID, frequency,
// signal, flags and SSID, separated by tabs.
QByteArray SimInterface::scanResults() const
{
    QByteArray text = QByteArray(CtrlProtocol::kScanResultsHeader) + '\n';
    for (const Air::Bss &bss : m_lastScan) {
        const QByteArray flags = bss.security.scanFlags() + (bss.adHoc ? "[IBSS]" : "[ESS]");
        text += bss.bssid + '\t' + QByteArray::number(bss.frequency) + '\t' + QByteArray::number(bss.signal) + '\t'
            + flags + '\t' + SsidText::escape(bss.ssid) + '\n';
    }
    return text;
}

QByteArray SimInterface::driverFlags() const
{
    quint64 mask = 0;
    QByteArrayList names;
    if (m_config.wired) {
        mask |= kFlagWired;
        names << CtrlProtocol::kDriverWired;
    }
    // A radio that hosts virtual access points reports the access point capability as well, though
    // it does not run one itself.
    if (m_config.accessPoint || m_config.hostsAccessPoints) {
        mask |= kFlagAccessPoint;
        names << CtrlProtocol::kDriverAccessPoint;
    }
    if (m_config.adHoc) {
        mask |= kFlagAdHoc;
        names << CtrlProtocol::kDriverAdHoc;
    }
    QByteArray text = hex16(mask) + ":\n";
    for (const QByteArray &name : names)
        text += name + '\n';
    return text;
}

bool SimInterface::isTemporarilyDisabled(int id) const
{
    // An id never disabled reads 0 and counts as enabled; the end time is compared with the wall
    // clock in milliseconds.
    return m_disabledUntil.value(id, 0) > QDateTime::currentMSecsSinceEpoch();
}

