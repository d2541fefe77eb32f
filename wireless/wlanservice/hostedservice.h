// SPDX-License-Identifier: GPL-3.0-or-later
// HostedService: the hosted network: its persisted settings, its access point and its state.
#pragma once

#include "wireless/wlanapi.h"
#include "wireless/wlanservice/notificationqueue.h"
#include "wireless/wlanservice/servicesettings.h"
#include "wireless/wlanservice/supplicantlauncher.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <mutex>
#include <optional>

class EventPump;
struct CtrlEvent;

// How it works: the settings (enabled, SSID, peer limit, key) live in the machine-wide
// store. Starting makes a virtual access point interface on the first radio whose driver
// can run one (DRIVER_FLAGS "AP"): through the global socket named in the store, or through
// a wpa_supplicant of the service's own. The access point's socket lives in a directory of
// the service, not in the control directory, so it is never offered as a client adapter.
// The access point network is WPA2-PSK with CCMP.
//
// The running access point is also named in the store, so that another program's session
// reports it as active and can stop it, as a machine-wide service would.
//
// State rules (the state reported to the program): unavailable while the hosted network
// is disabled or no capable radio exists; idle while it can run; active from AP-ENABLED
// (or a STATUS that shows the access point running) until it is stopped, fails or its
// radio goes. Every change of the reported state is notified with the old and new state.
class HostedService
{
public:
    HostedService(const QString &controlDirectory, NotificationQueue *queue);
    ~HostedService();

    void setPump(EventPump *pump) { m_pump = pump; }

    WlanResult initSettings(quint32 *failReason);
    WlanResult queryProperty(quint32 opcode, quint32 *dataSize, void **data, quint32 *valueType);
    WlanResult setProperty(quint32 opcode, quint32 dataSize, const void *data, quint32 *failReason);
    WlanResult queryStatus(WlanHostedNetworkStatus **status);
    WlanResult querySecondaryKey(quint32 *keyLength, quint8 **keyData, int *isPassPhrase, int *persistent,
                                 quint32 *failReason);
    WlanResult setSecondaryKey(quint32 keyLength, const quint8 *keyData, int isPassPhrase, int persistent,
                               quint32 *failReason);
    WlanResult start(quint32 *failReason);
    WlanResult stop(quint32 *failReason);
    // Stops the access point and the service's own daemon.
    void close();

    // The service's thread.
    void handleEvent(const QByteArray &interfaceName, const CtrlEvent &event);
    void interfacesChanged(const QByteArrayList &names);

    // The channel the access point runs on (MHz).
    static constexpr int kFrequency = 2437;

    // The key as the daemon takes it: a quoted passphrase, or 64 hex digits.
    static QByteArray pskValue(const QByteArray &key, bool isPassphrase, const QByteArray &ssid);
    // Whether a passphrase may protect the hosted network: 8 to 63 characters.
    static bool validPassphrase(const QByteArray &key);

private:
    enum class Phase { Idle, Starting, Active };

    quint32 reportedState() const;
    // Notifies a change of the reported state since `before`.
    void reportChange(quint32 before, quint32 reason);
    QString apSocketPath() const;
    bool openAccessPoint(const ServiceSettings::Hosted &settings, quint32 *failReason);
    // Takes the access point away (quietly when its radio is already gone).
    void teardown();
    void checkStarted();
    // A hosted network that another session (another process) started and that still runs.
    std::optional<ServiceSettings::Running> runningElsewhere();
    ServiceSettings::Running ownRunning() const;
    QString ensureGlobalSocket();
    QByteArray chooseName() const;

    QString m_directory;
    NotificationQueue *m_queue;
    EventPump *m_pump = nullptr;
    ServiceSettings m_settings;
    mutable std::recursive_mutex m_lock;
    Phase m_phase = Phase::Idle;
    bool m_enabled = false;
    QMap<QByteArray, bool> m_capable; // interface -> can make access points
    QByteArray m_radio;
    QByteArray m_apName;
    QString m_apDirectory;
    QString m_globalSocket;
    bool m_addedRadio = false;        // the radio was added to the daemon for the access point
    quint32 m_peers = 0;
    QByteArray m_bssid;
    SupplicantLauncher m_launcher;
};
