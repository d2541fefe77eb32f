// SPDX-License-Identifier: GPL-3.0-or-later
// HostedService: settings, access point and state of the hosted network.
#include "wireless/wlanservice/hostedservice.h"

#include "wireless/wlanservice/eventpump.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>

namespace {

// A passphrase has 8 to 63 characters; a raw key is 32 bytes, the length that pskValue's
// derivation also produces.
constexpr int kMinPassphrase = 8;
constexpr int kMaxPassphrase = 63;
constexpr int kRawKeyLength = 32;

// The memory is zeroed, so unset fields read as zero, and it comes from calloc, so the caller
// releases it with free.
template <typename Record>
Record *allocate()
{
    return static_cast<Record *>(std::calloc(1, sizeof(Record)));
}

void setReason(quint32 *failReason, quint32 reason)
{
    if (failReason)
        *failReason = reason;
}

// char may be signed, so bytes of 0x80 and above come out negative and are rejected by the first
// test.
bool isPrintableAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

// Read at once so that reportedState is right before the first interfacesChanged.
HostedService::HostedService(const QString &controlDirectory, NotificationQueue *queue)
    : m_directory(controlDirectory)
    , m_queue(queue)
{
    m_enabled = m_settings.hosted().enabled;
}

HostedService::~HostedService()
{
    close();
}

// The round trip through UTF-8 rejects bytes that are not UTF-8; characters are counted as code
// points, so "ä" counts once though it takes two bytes.
bool HostedService::validPassphrase(const QByteArray &key)
{
    const QString text = QString::fromUtf8(key);
    if (text.toUtf8() != key)
        return false; // not UTF-8
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    const int characters = text.toUcs4().size();
    return characters >= kMinPassphrase && characters <= kMaxPassphrase;
}

// A raw key becomes 64 hex digits. A printable ASCII passphrase of 8 to 63 bytes is passed quoted
// for the daemon to hash; any other passphrase, such as 40 characters of two bytes each (80
// bytes), is hashed here with PBKDF2-SHA1 (the SSID as salt, 4096 rounds, 32 bytes) and passed as
// hex.
QByteArray HostedService::pskValue(const QByteArray &key, bool isPassphrase, const QByteArray &ssid)
{
    if (!isPassphrase)
        return key.toHex();
    if (isPrintableAscii(key) && key.size() >= kMinPassphrase && key.size() <= kMaxPassphrase)
        return '"' + key + '"';
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, key, ssid, 4096, kRawKeyLength).toHex();
}

// Only Active is reported as active; while Starting the state is IDLE, or UNAVAILABLE when the
// service is disabled or no interface is capable.
quint32 HostedService::reportedState() const
{
    if (m_phase == Phase::Active)
        return WLAN_HOSTED_NETWORK_ACTIVE;
    bool capable = false;
    for (const bool can : m_capable)
        capable = capable || can;
    return m_enabled && capable ? WLAN_HOSTED_NETWORK_IDLE : WLAN_HOSTED_NETWORK_UNAVAILABLE;
}

// Nothing is queued when the state stays the same; the wake makes the pump deliver the
// notification in this round's onRound instead of after up to a second.
void HostedService::reportChange(quint32 before, quint32 reason)
{
    const quint32 after = reportedState();
    if (after == before)
        return;
    const WlanHostedNetworkStateChange change{before, after, reason};
    m_queue->push({WLAN_SOURCE_HOSTED_NETWORK, WLAN_HOSTED_NETWORK_STATE_CHANGE, QByteArray(),
                   NotificationQueue::bytesOf(change)});
    if (m_pump)
        m_pump->wake();
}

// Defaults are written only when nothing is configured, so existing settings are kept.
WlanResult HostedService::initSettings(quint32 *failReason)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    const ServiceSettings::Hosted hosted = m_settings.hosted();
    if (!hosted.configured
        && !m_settings.setHostedConnection(ServiceSettings::kDefaultSsid, ServiceSettings::kDefaultMaxPeers)) {
        setReason(failReason, WLAN_HOSTED_REASON_PERSISTENCE_FAILED);
        return WLAN_ERROR_STORE;
    }
    return WLAN_SUCCESS;
}

// Only reads the stored settings and takes no lock; an SSID longer than WLAN_MAX_SSID_LENGTH is
// cut to that length, and the caller frees the record.
WlanResult HostedService::queryProperty(quint32 opcode, quint32 *dataSize, void **data, quint32 *valueType)
{
    if (!dataSize || !data)
        return WLAN_ERROR_INVALID_PARAMETER;
    const ServiceSettings::Hosted hosted = m_settings.hosted();
    if (valueType)
        *valueType = WLAN_VALUE_SET_BY_USER;
    if (opcode == WLAN_HOSTED_NETWORK_OPCODE_ENABLE) {
        auto *value = allocate<quint32>();
        *value = hosted.enabled ? 1 : 0;
        *dataSize = sizeof *value;
        *data = value;
        return WLAN_SUCCESS;
    }
    if (opcode == WLAN_HOSTED_NETWORK_OPCODE_CONNECTION_SETTINGS) {
        auto *settings = allocate<WlanHostedNetworkConnectionSettings>();
        settings->ssid.length = quint32(qMin(hosted.ssid.size(), WLAN_MAX_SSID_LENGTH));
        std::memcpy(settings->ssid.bytes, hosted.ssid.constData(), settings->ssid.length);
        settings->maxNumberOfPeers = hosted.maxPeers;
        *dataSize = sizeof *settings;
        *data = settings;
        return WLAN_SUCCESS;
    }
    return WLAN_ERROR_NOT_SUPPORTED;
}

WlanResult HostedService::setProperty(quint32 opcode, quint32 dataSize, const void *data, quint32 *failReason)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Starts with BAD_PARAMETERS so that each parameter rejection below reports it.
    setReason(failReason, WLAN_HOSTED_REASON_BAD_PARAMETERS);
    if (!data)
        return WLAN_ERROR_INVALID_PARAMETER;
    if (opcode == WLAN_HOSTED_NETWORK_OPCODE_ENABLE) {
        if (dataSize != sizeof(quint32))
            return WLAN_ERROR_INVALID_PARAMETER;
        const bool enabled = *static_cast<const quint32 *>(data) != 0;
        const quint32 before = reportedState();
        // The own access point is taken away before the setting is stored.
        if (!enabled && m_phase != Phase::Idle)
            teardown();
        if (!m_settings.setHostedEnabled(enabled)) {
            setReason(failReason, WLAN_HOSTED_REASON_PERSISTENCE_FAILED);
            return WLAN_ERROR_STORE;
        }
        m_enabled = enabled;
        reportChange(before, WLAN_HOSTED_REASON_SUCCESS);
    } else if (opcode == WLAN_HOSTED_NETWORK_OPCODE_CONNECTION_SETTINGS) {
        // Larger data is accepted, but only the record's own size is copied; the stored SSID and
        // peer limit do not change a running access point.
        if (dataSize < sizeof(WlanHostedNetworkConnectionSettings))
            return WLAN_ERROR_INVALID_PARAMETER;
        WlanHostedNetworkConnectionSettings settings;
        std::memcpy(&settings, data, sizeof settings);
        if (settings.ssid.length == 0 || settings.ssid.length > WLAN_MAX_SSID_LENGTH || settings.maxNumberOfPeers == 0)
            return WLAN_ERROR_INVALID_PARAMETER;
        const QByteArray ssid(reinterpret_cast<const char *>(settings.ssid.bytes), int(settings.ssid.length));
        if (!m_settings.setHostedConnection(ssid, settings.maxNumberOfPeers)) {
            setReason(failReason, WLAN_HOSTED_REASON_PERSISTENCE_FAILED);
            return WLAN_ERROR_STORE;
        }
    } else {
        return WLAN_ERROR_NOT_SUPPORTED;
    }
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    return WLAN_SUCCESS;
}

// An access point of another process is reported active with its interface name only. The own one,
// also while Starting, gets name, BSSID, frequency and peers; the BSSID text "aa:bb:…" is copied
// only when it gives exactly 6 bytes.
WlanResult HostedService::queryStatus(WlanHostedNetworkStatus **status)
{
    if (!status)
        return WLAN_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto *record = allocate<WlanHostedNetworkStatus>();
    record->state = reportedState();
    if (const std::optional<ServiceSettings::Running> other = runningElsewhere()) {
        record->state = WLAN_HOSTED_NETWORK_ACTIVE;
        std::strncpy(record->deviceId.name, other->interfaceName.constData(), sizeof record->deviceId.name - 1);
    } else if (m_phase != Phase::Idle) {
        std::strncpy(record->deviceId.name, m_apName.constData(), sizeof record->deviceId.name - 1);
        const QByteArray mac = QByteArray::fromHex(QByteArray(m_bssid).replace(':', ""));
        if (mac.size() == 6)
            std::memcpy(record->bssid, mac.constData(), 6);
        record->channelFrequency = kFrequency;
        record->numberOfPeers = m_peers;
    }
    *status = record;
    return WLAN_SUCCESS;
}

// Without a key this succeeds with length 0 and no data. A passphrase's length counts its
// terminating zero, so 10 characters give 11, while a raw key gives 32; the buffer always has one
// zero byte after the key.
WlanResult HostedService::querySecondaryKey(quint32 *keyLength, quint8 **keyData, int *isPassPhrase, int *persistent,
                                            quint32 *failReason)
{
    if (!keyLength || !keyData)
        return WLAN_ERROR_INVALID_PARAMETER;
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    const ServiceSettings::Hosted hosted = m_settings.hosted();
    *keyLength = 0;
    *keyData = nullptr;
    if (isPassPhrase)
        *isPassPhrase = hosted.keyIsPassphrase;
    if (persistent)
        *persistent = 1;
    if (!hosted.hasKey)
        return WLAN_SUCCESS;
    // A passphrase is handed out as text with its terminating zero.
    auto *bytes = static_cast<quint8 *>(std::calloc(size_t(hosted.key.size()) + 1, 1));
    std::memcpy(bytes, hosted.key.constData(), size_t(hosted.key.size()));
    *keyLength = quint32(hosted.key.size()) + (hosted.keyIsPassphrase ? 1 : 0);
    *keyData = bytes;
    return WLAN_SUCCESS;
}

// The persistence flag is ignored. One trailing zero of a passphrase is dropped before it is
// checked, and a raw key must be exactly 32 bytes. A running access point keeps its old key.
WlanResult HostedService::setSecondaryKey(quint32 keyLength, const quint8 *keyData, int isPassPhrase, int,
                                          quint32 *failReason)
{
    setReason(failReason, WLAN_HOSTED_REASON_BAD_PARAMETERS);
    if (!keyData || keyLength == 0)
        return WLAN_ERROR_INVALID_PARAMETER;
    QByteArray key(reinterpret_cast<const char *>(keyData), int(keyLength));
    if (isPassPhrase && key.endsWith('\0'))
        key.chop(1);
    if (isPassPhrase ? !validPassphrase(key) : key.size() != kRawKeyLength)
        return WLAN_ERROR_INVALID_PARAMETER;
    if (!m_settings.setHostedKey(key, isPassPhrase)) {
        setReason(failReason, WLAN_HOSTED_REASON_PERSISTENCE_FAILED);
        return WLAN_ERROR_STORE;
    }
    setReason(failReason, WLAN_HOSTED_REASON_SUCCESS);
    return WLAN_SUCCESS;
}

// The socket is named after the interface, inside the directory made for this start.
QString HostedService::apSocketPath() const
{
    return QDir(m_apDirectory).filePath(QFile::decodeName(m_apName));
}

