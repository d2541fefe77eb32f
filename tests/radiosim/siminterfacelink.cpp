// SPDX-License-Identifier: GPL-3.0-or-later
// SimInterface: choosing a network, associating, running access points and ad hoc networks.
#include "tests/radiosim/siminterface.h"

#include "tests/radiosim/controlserver.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace {

// Delay between starting an association and completing it, so the Associating state lasts long
// enough to be seen.
constexpr int kAssociationMs = 150;
// Wait between passes while no wanted network is in sight, and before looking again after the
// current network is lost.
constexpr int kRetryMs = 1000;
// Base step of the wrong-key back-off: it is multiplied by the failure count, so the first failure
// gives 10 s, the second 20 s and the third 30 s.
constexpr int kTempDisableSeconds = 10;
// Reason code put into the disconnect events sent by leave() and bssLost().
constexpr int kReasonDeauthLeaving = 3;

} // namespace

// Merges delayed requests: while one is pending, another with a positive delay is dropped, but a
// zero delay always adds a run. A 0 ms request made during a 1000 ms retry therefore runs at once
// instead of waiting.
void SimInterface::scheduleReconsider(int delayMs)
{
    if (m_reconsiderPending && delayMs > 0)
        return;
    m_reconsiderPending = true;
    // The flag is cleared before reconsider() runs, so that pass can schedule its own retry; the
    // timer uses this as its context, so it does not fire after the interface is destroyed.
    QTimer::singleShot(delayMs, this, [this] {
        m_reconsiderPending = false;
        reconsider();
    });
}

// Returns the first BSS seen on this port that fits the block: same SSID, not ad hoc, not an
// access point run by this interface, security accepted by the block. A block with an empty bssid
// matches any BSSID, otherwise only its own.
const Air::Bss *SimInterface::bssInSight(const NetworkBlock &block) const
{
    for (const Air::Bss *bss : m_air->inSight(m_config.port))
        if (bss->ssid == block.ssid() && !bss->adHoc && bss->owner != this && bss->security.acceptedBy(block)
            && (block.bssid().isEmpty() || block.bssid() == bss->bssid))
            return bss;
    return nullptr;
}

void SimInterface::reconsider()
{
    // No pass while the radio is off, after shutdown, while associating or connected, or without a
    // port.
    if (m_radioOff || m_heldDisconnected || m_state == State::Associating || m_state == State::Completed || m_config.port.isEmpty())
        return;
    // Candidates are enabled blocks that have an SSID and are not inside a wrong-key back-off.
    QList<NetworkBlock *> candidates;
    for (const auto &block : m_networks)
        if (!block->disabled() && block->hasSsid() && !isTemporarilyDisabled(block->id()))
            candidates << block.get();
    // Highest priority first; the stable sort keeps m_networks' order among equal priorities.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NetworkBlock *a, const NetworkBlock *b) { return a->priority() > b->priority(); });
    // Looking for a network takes a scan, whose results the interface keeps.
    for (const NetworkBlock *block : candidates)
        if (block->mode() == CtrlProtocol::kModeStation && !m_config.accessPoint) {
            // At most one scan per pass, and only when a station block could be used here.
            scanQuietly();
            break;
        }
    bool looking = false;
    // The first candidate this interface can serve wins. An access point block needs an access
    // point interface, an ad hoc block needs ad hoc support, and a station block needs a
    // non-access-point interface and a BSS in sight; otherwise the pass moves on to lower
    // priorities.
    for (NetworkBlock *block : candidates) {
        if (block->mode() == CtrlProtocol::kModeAccessPoint && m_config.accessPoint) {
            startAccessPoint(*block);
            return;
        }
        if (block->mode() == CtrlProtocol::kModeAdHoc && m_config.adHoc) {
            joinAdHoc(*block);
            return;
        }
        if (block->mode() == CtrlProtocol::kModeStation && !m_config.accessPoint) {
            if (const Air::Bss *bss = bssInSight(*block)) {
                associate(block->id(), bss->id);
                return;
            }
            // Remembers that a wanted station network was not in sight, which keeps the interface
            // scanning.
            looking = true;
        }
    }
    // Nothing to look for (no candidates, or only blocks of modes this interface cannot serve):
    // the interface rests disconnected and no retry is scheduled.
    if (!looking) {
        setState(State::Disconnected);
        return;
    }
    // Scanning is set only on entry, while every failed pass still reports network-not-found and
    // schedules the next try.
    if (m_state != State::Scanning)
        setState(State::Scanning);
    emitEvent(CtrlProtocol::kEventNetworkNotFound);
    scheduleReconsider(kRetryMs);
}

void SimInterface::associate(int networkId, int bssId)
{
    setState(State::Associating);
    m_associating = networkId;
    // The round number lets a newer associate() or cancelAssociation() void this timer. For
    // example, associate takes round 4, cancel raises it to 5, and the timer that carries 4 then
    // does nothing.
    const int round = ++m_associationRound;
    QTimer::singleShot(kAssociationMs, this, [this, networkId, bssId, round] {
        if (round == m_associationRound)
            completeAssociation(networkId, bssId);
    });
}

void SimInterface::cancelAssociation()
{
    if (m_state != State::Associating)
        return;
    ++m_associationRound;
    m_associating = -1;
    setState(State::Disconnected);
}

// Checks again after the delay: if the state has left Associating, or the block is gone or
// disabled, or the BSS has vanished, it disconnects and reconsiders at once.
void SimInterface::completeAssociation(int networkId, int bssId)
{
    m_associating = -1;
    NetworkBlock *block = m_networks.value(networkId).get();
    const Air::Bss *bss = m_air->find(bssId);
    if (m_state != State::Associating || !block || block->disabled() || !bss) {
        setState(State::Disconnected);
        scheduleReconsider(0);
        return;
    }
    // Both lines are sent before the key is checked, so a wrong key still shows an association
    // first.
    emitEvent("Trying to associate with " + bss->bssid + " (SSID='" + SsidText::escape(bss->ssid)
              + "' freq=" + QByteArray::number(bss->frequency) + " MHz)");
    emitEvent("Associated with " + bss->bssid);
    // A key that does not match goes to the back-off instead of joining.
    if (!bss->security.keyMatches(*block, bss->ssid)) {
        rejectKey(*block, *bss);
        return;
    }
    // Security and BSSID are copied before join(), so the events after it do not read through bss.
    const Security security = bss->security;
    const QByteArray bssid = bss->bssid;
    // A refused join leaves the interface disconnected and schedules no retry.
    if (!m_air->join(bssId, this, m_config.port, m_config.mac)) {
        setState(State::Disconnected);
        return;
    }
    m_currentId = networkId;
    m_bssId = bssId;
    // A success resets the failure count, so the next wrong key starts again at 10 s.
    m_authFailures.remove(networkId);
    setState(State::Completed);
    // Only WPA and WPA2 PSK report a key negotiation; PTK and GTK both show the same cipher text.
    if (security.kind == Security::WpaPsk || security.kind == Security::Wpa2Psk)
        emitEvent("WPA: Key negotiation completed with " + bssid + " [PTK=" + security.cipherText() + " GTK="
                  + security.cipherText() + "]");
    emitEvent(QByteArray(CtrlProtocol::kEventConnected) + " - Connection to " + bssid + " completed [id="
              + QByteArray::number(networkId) + " id_str=" + block->idStr() + "]");
}

void SimInterface::rejectKey(NetworkBlock &block, const Air::Bss &bss)
{
    // Failures are counted per network id, and the back-off grows linearly. On the third failure,
    // duration is 30, and the block is disabled until now plus 30000 ms.
    const int failures = m_authFailures.value(block.id()) + 1;
    m_authFailures.insert(block.id(), failures);
    const int duration = kTempDisableSeconds * failures;
    m_disabledUntil.insert(block.id(), QDateTime::currentMSecsSinceEpoch() + qint64(duration) * 1000);
    setState(State::Disconnected);
    const bool wpa = bss.security.kind == Security::WpaPsk || bss.security.kind == Security::Wpa2Psk;
    if (wpa)
        emitEvent("WPA: 4-Way Handshake failed - pre-shared key may be incorrect");
    // The access point's owner hears of the mismatch, with this station's MAC, only when the owner
    // is a SimInterface and the security is WPA.
    if (auto *owner = dynamic_cast<SimInterface *>(bss.owner); owner && wpa)
        owner->emitEvent(QByteArray(CtrlProtocol::kEventPskMismatch) + ' ' + m_config.mac);
    emitEvent(QByteArray(CtrlProtocol::kEventDisconnected) + " bssid=" + bss.bssid + " reason="
              + QByteArray::number(CtrlProtocol::kReasonHandshakeTimeout));
    emitEvent(QByteArray(CtrlProtocol::kEventSsidTempDisabled) + " id=" + QByteArray::number(block.id()) + " ssid=\""
              + SsidText::escape(block.ssid()) + "\" auth_failures=" + QByteArray::number(failures)
              + " duration=" + QByteArray::number(duration) + " reason=WRONG_KEY");
    // Reconsider 10 ms after the deadline stored above.
    scheduleReconsider(duration * 1000 + 10);
}

void SimInterface::startAccessPoint(NetworkBlock &block)
{
    // An access point owned by this interface; a block without a positive frequency falls back to
    // 2412.
    const Air::Bss *bss = m_air->openAccessPoint(this, m_config.port, m_config.mac, block.ssid(),
                                                 Security::ofBlock(block), block.frequency() > 0 ? block.frequency() : 2412);
    if (!bss) {
        setState(State::Disconnected);
        return;
    }
    m_currentId = block.id();
    m_bssId = bss->id;
    // A newly opened access point starts with no stations.
    m_stations.clear();
    setState(State::Completed);
    emitEvent(QByteArray(CtrlProtocol::kEventApEnabled) + ' ');
    // For an access point the connected event names this interface's own MAC as the BSSID.
    emitEvent(QByteArray(CtrlProtocol::kEventConnected) + " - Connection to " + m_config.mac + " completed [id="
              + QByteArray::number(block.id()) + " id_str=" + block.idStr() + "]");
}

void SimInterface::joinAdHoc(NetworkBlock &block)
{
    const Security wanted = Security::ofBlock(block);
    const Air::Bss *bss = nullptr;
    // The loop keeps overwriting bss, so the last matching ad hoc network in sight is the one
    // used.
    for (const Air::Bss *candidate : m_air->inSight(m_config.port))
        if (candidate->adHoc && candidate->ssid == block.ssid() && candidate->security.acceptedBy(block))
            bss = candidate;
    if (bss && !bss->security.keyMatches(block, bss->ssid)) {
        rejectKey(block, *bss);
        return;
    }
    // When none is in sight, a new ad hoc network is opened with the block's security, and this
    // interface joins it.
    if (!bss)
        bss = m_air->openAdHoc(block.ssid(), wanted, block.frequency() > 0 ? block.frequency() : 2412);
    // The BSSID is read before join(), for the event sent at the end.
    const QByteArray bssid = bss ? bss->bssid : QByteArray();
    if (!bss || !m_air->join(bss->id, this, m_config.port, m_config.mac)) {
        setState(State::Disconnected);
        return;
    }
    m_currentId = block.id();
    m_bssId = bss->id;
    setState(State::Completed);
    emitEvent(QByteArray(CtrlProtocol::kEventConnected) + " - Connection to " + bssid + " completed [id="
              + QByteArray::number(block.id()) + " id_str=" + block.idStr() + "]");
}

void SimInterface::leave(bool locally)
{
    // Outside Completed there is nothing to leave; only the state and the current id are reset,
    // and no event is sent.
    if (m_state != State::Completed) {
        setState(State::Disconnected);
        m_currentId = -1;
        return;
    }
    Air::Bss *bss = m_air->find(m_bssId);
    // The event names the peer's BSSID, or this interface's own MAC when it runs the BSS or the
    // BSS is no longer found.
    const QByteArray bssid = bss && bss->owner != this ? bss->bssid : m_config.mac;
    const bool accessPoint = bss && bss->owner == this;
    const bool adHoc = bss && bss->adHoc;
    const int bssId = m_bssId;
    // The link is cleared and the state set before any event goes out.
    m_bssId = 0;
    m_currentId = -1;
    setState(State::Disconnected);
    if (accessPoint) {
        // The list is copied and emptied before close(). If close leads to peerLeft() calls, they
        // find nothing to remove, so each station is reported once, by the loop below.
        const QList<QByteArray> stations = m_stations;
        m_stations.clear();
        m_air->close(bssId);
        for (const QByteArray &mac : stations)
            stationEvent(QByteArray(CtrlProtocol::kEventStationDisconnected) + ' ' + mac);
        emitEvent(QByteArray(CtrlProtocol::kEventApDisabled) + ' ');
    } else if (bss) {
        m_air->leave(bssId, this);
        // The last member to leave an ad hoc network closes it.
        if (adHoc && bss->members.isEmpty())
            m_air->close(bssId);
    }
    emitEvent(QByteArray(CtrlProtocol::kEventDisconnected) + " bssid=" + bssid + " reason="
              + QByteArray::number(kReasonDeauthLeaving) + (locally ? " locally_generated=1" : ""));
}

void SimInterface::shutdown()
{
    // Set first so that nothing after this point can start a new association through reconsider().
    m_heldDisconnected = true;
    cancelAssociation();
    if (m_state == State::Completed)
        leave(true);
    emitEvent(CtrlProtocol::kEventTerminating);
    // The mirror and the server are dropped last, after the terminating event has been sent.
    m_stationMirror = nullptr;
    m_server.reset();
}

void SimInterface::bssLost(int bssId)
{
    // Loss of any BSS other than the current one is ignored.
    if (bssId != m_bssId)
        return;
    const Air::Bss *bss = m_air->find(bssId);
    // The BSSID is empty when the air no longer knows the BSS.
    const QByteArray bssid = bss ? bss->bssid : QByteArray();
    m_bssId = 0;
    m_currentId = -1;
    setState(State::Disconnected);
    emitEvent(QByteArray(CtrlProtocol::kEventDisconnected) + " bssid=" + bssid + " reason="
              + QByteArray::number(kReasonDeauthLeaving));
    scheduleReconsider(kRetryMs);
}

void SimInterface::peerJoined(const QByteArray &mac)
{
    // Only an interface that runs the current BSS as its access point keeps track of joining
    // peers.
    if (m_air->find(m_bssId) && m_air->find(m_bssId)->owner == this) {
        m_stations.append(mac);
        stationEvent(QByteArray(CtrlProtocol::kEventStationConnected) + ' ' + mac);
    }
}

void SimInterface::peerLeft(const QByteArray &mac)
{
    // Empty or unknown MACs are ignored. removeAll() drops every copy of the MAC, so one station
    // is announced disconnected at most once.
    if (mac.isEmpty() || !m_stations.removeAll(mac))
        return;
    stationEvent(QByteArray(CtrlProtocol::kEventStationDisconnected) + ' ' + mac);
}

// A group's parent hears of its stations as well.
void SimInterface::stationEvent(const QByteArray &text)
{
    emitEvent(text);
    if (m_stationMirror)
        m_stationMirror->announce(text);
}

bool SimInterface::runGroup(const NetworkBlock &block, int frequency)
{
    // The copy gets the forced frequency and is stored under the block's id, replacing any block
    // with that id. The result tells whether the access point came up.
    auto copy = std::make_shared<NetworkBlock>(block);
    copy->set("frequency", QByteArray::number(frequency));
    m_networks.insert(copy->id(), copy);
    startAccessPoint(*copy);
    return m_state == State::Completed;
}

void SimInterface::setRadioOff(bool off)
{
    // Setting the same value again does nothing.
    if (m_radioOff == off)
        return;
    m_radioOff = off;
    if (!off) {
        // Turning the radio on looks for networks at once; while it is off, reconsider() returns
        // early.
        scheduleReconsider(0);
        return;
    }
    cancelAssociation();
    if (m_state == State::Completed)
        leave(true);
}
