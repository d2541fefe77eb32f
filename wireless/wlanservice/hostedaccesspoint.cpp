// SPDX-License-Identifier: GPL-3.0-or-later
// HostedService: making, watching and taking away the hosted network's access point.
#include "wireless/wlanservice/hostedservice.h"

#include "wireless/wlanservice/eventpump.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cstring>
#include <net/if.h>
#include <unistd.h>

namespace {

// openAccessPoint retries every 20 ms, so about 150 tries before it gives up on the new
// interface's socket.
constexpr int kSocketWaitMs = 3000;

// Every caller may pass a null failReason.
void setReason(quint32 *failReason, quint32 reason)
{
    if (failReason)
        *failReason = reason;
}

} // namespace

// The configured socket is used first, then that of a daemon this service already launched, and
// only then is the supplicant started with a socket named after the process id; an empty result
// makes openAccessPoint fail with the daemon reason.
QString HostedService::ensureGlobalSocket()
{
    const QString configured = m_settings.globalSocket();
    if (!configured.isEmpty())
        return configured;
    if (m_launcher.running())
        return m_launcher.globalSocket();
    const QString path = QDir(CtrlSocket::defaultLocalDirectory())
                             .filePath(QStringLiteral("tarnwick-wpa-%1-global").arg(getpid()));
    return m_launcher.start(m_settings.supplicantProgram(), path) ? path : QString();
}

// The radio "wlan0" gives "wlan0ap" if that name fits IFNAMSIZ with its terminating zero and no
// interface has it; otherwise the first unused name from hostap0 to hostap99, and empty if all are
// taken.
QByteArray HostedService::chooseName() const
{
    const QByteArray preferred = m_radio + "ap";
    if (preferred.size() < IFNAMSIZ && if_nametoindex(preferred.constData()) == 0)
        return preferred;
    for (int n = 0; n < 100; ++n) {
        const QByteArray name = "hostap" + QByteArray::number(n);
        if (if_nametoindex(name.constData()) == 0)
            return name;
    }
    return QByteArray();
}

bool HostedService::openAccessPoint(const ServiceSettings::Hosted &settings, quint32 *failReason)
{
    // Every early false from here on reports the daemon as the reason; what was already made is
    // left for the caller's teardown().
    setReason(failReason, WLAN_HOSTED_REASON_DAEMON);
    m_globalSocket = ensureGlobalSocket();
    WpaClient global(m_globalSocket);
    if (m_globalSocket.isEmpty() || !global.open())
        return false;
    const std::optional<QByteArrayList> managed = global.interfaces();
    if (!managed)
        return false;
    // One directory per session and start, so that no two access points ever share a
    // socket path, even with the same interface name.
    m_apDirectory = QDir(CtrlSocket::defaultLocalDirectory())
                        .filePath(QStringLiteral("tarnwick-hosted-%1-%2")
                                      .arg(getpid())
                                      .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
    if (!QDir().mkpath(m_apDirectory))
        return false;
    const QByteArray directory = QFile::encodeName(m_apDirectory);
    // The radio is added only when the daemon does not manage it yet, and m_addedRadio records
    // that so teardown() removes only what was added here.
    if (!managed->contains(m_radio))
        m_addedRadio = global.interfaceAdd({m_radio, "nl80211", directory, false, {}});
    m_apName = chooseName();
    if (m_apName.isEmpty() || !global.interfaceAdd({m_apName, "nl80211", directory, true, CtrlProtocol::kTypeAccessPoint}))
        return false;
    QElapsedTimer timer;
    timer.start();
    WpaClient ap(apSocketPath());
    // Waits until the socket file exists, opens and answers PING, or until 3000 ms have passed.
    while (!(QFileInfo::exists(apSocketPath()) && ap.open() && ap.ping()) && timer.elapsed() < kSocketWaitMs)
        QThread::msleep(20);
    if (!ap.isOpen())
        return false;
    // Makes the pump attach to the access point's socket so that its events reach handleEvent.
    if (m_pump)
        m_pump->watch(m_apName, apSocketPath());
    // A failed STATUS leaves the BSSID empty, which queryStatus then skips.
    m_bssid = ap.status().value_or(QMap<QByteArray, QByteArray>()).value("address");
    const std::optional<int> id = ap.addNetwork();
    if (!id)
        return false;
    // The SSID is written as hex so that any bytes are allowed; the key is the form pskValue
    // chooses.
    const QList<QPair<QByteArray, QByteArray>> fields{
        {"mode", QByteArray::number(CtrlProtocol::kModeAccessPoint)},
        {"ssid", SsidText::toHexValue(settings.ssid)},
        {"frequency", QByteArray::number(kFrequency)},
        {"key_mgmt", "WPA-PSK"},
        {"proto", "RSN"},
        {"pairwise", "CCMP"},
        {"group", "CCMP"},
        {"psk", pskValue(settings.key, settings.keyIsPassphrase, settings.ssid)}};
    // The first field the daemon refuses ends the setup.
    for (const auto &[field, value] : fields)
        if (!ap.setNetwork(*id, field, value))
            return false;
    return ap.selectNetwork(*id);
}

// Stored in the settings so that another process of the program can find, check and stop this
// access point.
ServiceSettings::Running HostedService::ownRunning() const
{
    return {m_apName, m_apDirectory, m_globalSocket};
}

// Only asked while this instance has no access point of its own; a recorded access point whose
// socket does not answer STATUS in AP mode is stale, so its record is cleared.
std::optional<ServiceSettings::Running> HostedService::runningElsewhere()
{
    if (m_phase != Phase::Idle)
        return std::nullopt;
    const ServiceSettings::Running running = m_settings.running();
    if (!running.isSet())
        return std::nullopt;
    WpaClient ap(QDir(running.controlDirectory).filePath(QFile::decodeName(running.interfaceName)));
    const auto status = ap.open() ? ap.status() : std::nullopt;
    if (status && status->value(CtrlProtocol::kModeKey) == "AP")
        return running;
    m_settings.clearRunning(running); // its access point is gone
    return std::nullopt;
}

// Each step checks that its part was made, so this also undoes a half-finished openAccessPoint; it
// sends no notification, which its callers do with reportChange.
void HostedService::teardown()
{
    m_settings.clearRunning(ownRunning());
    if (m_pump && !m_apName.isEmpty())
        m_pump->unwatch(m_apName);
    if (!m_apName.isEmpty() && !m_globalSocket.isEmpty()) {
        WpaClient global(m_globalSocket);
        if (global.open()) {
            global.interfaceRemove(m_apName);
            if (m_addedRadio)
                global.interfaceRemove(m_radio);
        }
    }
    if (!m_apDirectory.isEmpty())
        QDir(m_apDirectory).removeRecursively();
    m_apName.clear();
    m_apDirectory.clear();
    m_addedRadio = false;
    m_peers = 0;
    m_phase = Phase::Idle;
}

WlanResult HostedService::start(quint32 *failReason)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const ServiceSettings::Hosted settings = m_settings.hosted();
    // Refreshed from the settings here so that a change stored by another process is honoured.
    m_enabled = settings.enabled;
    if (!m_enabled) {
        setReason(failReason, WLAN_HOSTED_REASON_NOT_ENABLED);
        return WLAN_ERROR_INVALID_STATE;
    }
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    // An access point that is already starting or active counts as success.
    if (m_phase != Phase::Idle)
        return WLAN_SUCCESS;
    if (!settings.configured || !settings.hasKey || settings.ssid.isEmpty()) {
        setReason(failReason, WLAN_HOSTED_REASON_BAD_PARAMETERS);
        return WLAN_ERROR_INVALID_STATE;
    }
    m_radio.clear();
    // The first capable interface in name order becomes the radio.
    for (auto it = m_capable.cbegin(); it != m_capable.cend() && m_radio.isEmpty(); ++it)
        if (it.value())
            m_radio = it.key();
    if (m_radio.isEmpty()) {
        setReason(failReason, WLAN_HOSTED_REASON_INTERFACE_UNAVAILABLE);
        return WLAN_ERROR_NOT_FOUND;
    }
    const quint32 before = reportedState();
    if (!openAccessPoint(settings, failReason)) {
        teardown();
        return WLAN_ERROR_REFUSED;
    }
    // Starting lasts until AP-ENABLED arrives or checkStarted finds the access point running.
    m_phase = Phase::Starting;
    m_settings.setRunning(ownRunning());
    checkStarted();
    reportChange(before, WLAN_HOSTED_REASON_SUCCESS);
    return WLAN_SUCCESS;
}

WlanResult HostedService::stop(quint32 *failReason)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    // An access point recorded by another process is removed through that process's global socket,
    // and only its record is cleared.
    if (const std::optional<ServiceSettings::Running> other = runningElsewhere()) {
        WpaClient global(other->globalSocket);
        if (!global.open() || !global.interfaceRemove(other->interfaceName)) {
            setReason(failReason, WLAN_HOSTED_REASON_DAEMON);
            return WLAN_ERROR_REFUSED;
        }
        m_settings.clearRunning(*other);
        return WLAN_SUCCESS;
    }
    if (m_phase == Phase::Idle)
        return WLAN_SUCCESS;
    const quint32 before = reportedState();
    teardown();
    reportChange(before, WLAN_HOSTED_REASON_SUCCESS);
    return WLAN_SUCCESS;
}

// The launcher is stopped after teardown() because teardown removes the interfaces through the
// global socket, which may be the launched daemon's.
void HostedService::close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_phase != Phase::Idle)
        teardown();
    m_launcher.stop();
}

// The access point may have come up before its events could be listened to.
void HostedService::checkStarted()
{
    if (m_phase != Phase::Starting)
        return;
    WpaClient ap(apSocketPath());
    if (!ap.open())
        return;
    const std::optional<QMap<QByteArray, QByteArray>> status = ap.status();
    if (status && status->value(CtrlProtocol::kStateKey) == CtrlProtocol::kStateCompleted
        && status->value(CtrlProtocol::kModeKey) == "AP")
        m_phase = Phase::Active;
}

// Only the own access point's events count, and none while Idle. AP-DISABLED ends it only once
// active, and the peer count never drops below zero.
void HostedService::handleEvent(const QByteArray &interfaceName, const CtrlEvent &event)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (interfaceName != m_apName || m_phase == Phase::Idle)
        return;
    const quint32 before = reportedState();
    const QByteArray name = event.name();
    if (name == CtrlProtocol::kEventApEnabled) {
        m_phase = Phase::Active;
    } else if (name == CtrlProtocol::kEventApDisabled && m_phase == Phase::Active) {
        teardown();
    } else if (name == CtrlProtocol::kEventStationConnected) {
        ++m_peers;
    } else if (name == CtrlProtocol::kEventStationDisconnected && m_peers > 0) {
        --m_peers;
    }
    reportChange(before, WLAN_HOSTED_REASON_SUCCESS);
}

// m_capable is kept to the interfaces now present; a new one is capable when its driver can host
// an access point and is not wired. One whose flags cannot be read is left out and tried again on
// the next call.
void HostedService::interfacesChanged(const QByteArrayList &names)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const quint32 before = reportedState();
    m_enabled = m_settings.hosted().enabled;
    for (auto it = m_capable.begin(); it != m_capable.end();)
        it = names.contains(it.key()) ? std::next(it) : m_capable.erase(it);
    for (const QByteArray &name : names) {
        if (m_capable.contains(name))
            continue;
        WpaClient client(QDir(m_directory).filePath(QFile::decodeName(name)));
        if (!client.open())
            continue;
        const std::optional<CtrlReplies::DriverFlags> flags = client.driverFlags();
        if (flags)
            m_capable.insert(name, flags->has(CtrlProtocol::kDriverAccessPoint) && !flags->has(CtrlProtocol::kDriverWired));
    }
    // The access point goes when its radio or its own socket is gone.
    if (m_phase != Phase::Idle && (!names.contains(m_radio) || !QFileInfo::exists(apSocketPath())))
        teardown();
    checkStarted();
    // INTERFACE_UNAVAILABLE is given only when an active access point just became Idle.
    reportChange(before, m_phase == Phase::Idle && before == WLAN_HOSTED_NETWORK_ACTIVE
                             ? WLAN_HOSTED_REASON_INTERFACE_UNAVAILABLE
                             : WLAN_HOSTED_REASON_SUCCESS);
}
