// SPDX-License-Identifier: GPL-3.0-or-later
// WiFiHostedNetwork: the hosted network through the WLAN library.
#include "wireless/wifihostednetwork.h"

#include "platform/systemstore.h"

#include <cstring>

// The library functions the hosted network uses, all required.
struct WiFiHostedNetwork::Functions {
    // resolve() fills each pointer, and init() fails unless all of them resolve, so the other
    // methods call them without null checks.
    WlanOpenHandleFunction openHandle = nullptr;
    WlanRegisterNotificationFunction registerNotification = nullptr;
    WlanHostedNetworkInitSettingsFunction initSettings = nullptr;
    WlanHostedNetworkQueryPropertyFunction queryProperty = nullptr;
    WlanHostedNetworkSetPropertyFunction setProperty = nullptr;
    WlanHostedNetworkQueryStatusFunction queryStatus = nullptr;
    WlanHostedNetworkQuerySecondaryKeyFunction querySecondaryKey = nullptr;
    WlanHostedNetworkSetSecondaryKeyFunction setSecondaryKey = nullptr;
    WlanHostedNetworkRunFunction startUsing = nullptr;
    WlanHostedNetworkRunFunction forceStart = nullptr; // present but not called
    WlanHostedNetworkRunFunction stopUsing = nullptr;  // present but not called
    WlanHostedNetworkRunFunction forceStop = nullptr;
    WlanCloseHandleFunction closeHandle = nullptr;
    WlanFreeMemoryFunction freeMemory = nullptr;

    bool resolve(WlanResolver &resolver)
    {
        // The chain stops at the first unresolved name; init() then calls close() to drop the
        // partial set.
        return resolveInto(resolver, "WlanOpenHandle", &openHandle)
            && resolveInto(resolver, "WlanRegisterNotification", &registerNotification)
            && resolveInto(resolver, "WlanHostedNetworkInitSettings", &initSettings)
            && resolveInto(resolver, "WlanHostedNetworkQueryProperty", &queryProperty)
            && resolveInto(resolver, "WlanHostedNetworkSetProperty", &setProperty)
            && resolveInto(resolver, "WlanHostedNetworkQueryStatus", &queryStatus)
            && resolveInto(resolver, "WlanHostedNetworkQuerySecondaryKey", &querySecondaryKey)
            && resolveInto(resolver, "WlanHostedNetworkSetSecondaryKey", &setSecondaryKey)
            && resolveInto(resolver, "WlanHostedNetworkStartUsing", &startUsing)
            && resolveInto(resolver, "WlanHostedNetworkForceStart", &forceStart)
            && resolveInto(resolver, "WlanHostedNetworkStopUsing", &stopUsing)
            && resolveInto(resolver, "WlanHostedNetworkForceStop", &forceStop)
            && resolveInto(resolver, "WlanCloseHandle", &closeHandle)
            && resolveInto(resolver, "WlanFreeMemory", &freeMemory);
    }
};

WiFiHostedNetwork::WiFiHostedNetwork(QObject *parent)
    : WiFiHostedNetwork(std::make_unique<WlanLibrary>(), parent)
{
}

WiFiHostedNetwork::WiFiHostedNetwork(std::unique_ptr<WlanResolver> resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(std::move(resolver))
{
    // Registering State lets stateChanged values cross threads through queued connections.
    qRegisterMetaType<WiFiHostedNetwork::State>("WiFiHostedNetwork::State");
}

WiFiHostedNetwork::~WiFiHostedNetwork()
{
    // Closing here ensures the service's callback, which carries this pointer, cannot run after
    // destruction.
    close();
}

// For example, Started or Stopping with IDLE gives Stopped, Starting with IDLE stays Starting,
// Starting with ACTIVE gives Started, and UNAVAILABLE gives Stopped from any state. Any other
// service state leaves the current state unchanged.
WiFiHostedNetwork::State WiFiHostedNetwork::nextState(State current, quint32 serviceState)
{
    switch (serviceState) {
    case WLAN_HOSTED_NETWORK_IDLE:
        return current == Started || current == Stopping ? Stopped : current;
    case WLAN_HOSTED_NETWORK_ACTIVE:
        return current == Starting ? Started : current;
    case WLAN_HOSTED_NETWORK_UNAVAILABLE:
        return Stopped;
    default:
        return current;
    }
}

bool WiFiHostedNetwork::isValidNetworkName(const QByteArray &name)
{
    // A name is valid when it has from 1 to WLAN_MAX_SSID_LENGTH bytes; an empty name is rejected.
    return !name.isEmpty() && name.size() <= WLAN_MAX_SSID_LENGTH;
}

void WiFiHostedNetwork::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool WiFiHostedNetwork::init()
{
    // An object that is already loaded, or a library that fails to load, returns false before any
    // state is created.
    if (m_loaded || !m_resolver->load())
        return false;
    m_functions = std::make_unique<Functions>();
    if (!m_functions->resolve(*m_resolver) || !openService()) {
        close();
        return false;
    }
    m_loaded = true;
    return true;
}

// Opens the handle, enables the hosted network if it is not, and reads its availability.
bool WiFiHostedNetwork::openService()
{
    const Functions &f = *m_functions;
    // The steps run in order: open the handle, register for hosted-network reports, initialise the
    // settings, read the four-byte enable flag, switch it on if it is 0, then read the status. Any
    // failure returns false, and init() closes.
    if (f.openHandle(WLAN_CLIENT_VERSION, &m_negotiatedVersion, &m_handle) != WLAN_SUCCESS)
        return false;
    quint32 reason = 0;
    if (f.registerNotification(m_handle, WLAN_SOURCE_HOSTED_NETWORK, 1, &WiFiHostedNetwork::notification, this)
            != WLAN_SUCCESS
        || f.initSettings(m_handle, &reason) != WLAN_SUCCESS)
        return false;
    quint32 size = 0;
    LibraryMemory<void> enabled{f.freeMemory};
    if (f.queryProperty(m_handle, WLAN_HOSTED_NETWORK_OPCODE_ENABLE, &size, &enabled.data, nullptr) != WLAN_SUCCESS
        || size != sizeof(quint32) || !enabled.data)
        return false;
    if (*static_cast<const quint32 *>(enabled.data) == 0) {
        const quint32 on = 1;
        if (f.setProperty(m_handle, WLAN_HOSTED_NETWORK_OPCODE_ENABLE, sizeof on, &on, &reason) != WLAN_SUCCESS)
            return false;
    }
    LibraryMemory<WlanHostedNetworkStatus> status{f.freeMemory};
    if (f.queryStatus(m_handle, &status.data) != WLAN_SUCCESS || !status.data)
        return false;
    // Availability starts from this status. After this, only service reports through
    // serviceStateChanged() update it.
    m_available = status.data->state != WLAN_HOSTED_NETWORK_UNAVAILABLE;
    return true;
}

void WiFiHostedNetwork::close()
{
    if (m_handle && m_functions && m_functions->closeHandle)
        m_functions->closeHandle(m_handle); // no notification runs after this returns
    m_handle = nullptr;
    m_functions.reset();
    m_resolver->unload();
    m_loaded = false;
}

bool WiFiHostedNetwork::start()
{
    // An unloaded object or an invalid name returns false with no state change.
    if (!m_loaded || !isValidNetworkName(m_networkName))
        return false;
    // Starting is set before the checks below. If one of them fails, start() returns false while
    // still Starting, and a later stop() reaches Stopped because isActive() is false.
    setState(Starting);
    const Functions &f = *m_functions;
    quint32 reason = 0;
    LibraryMemory<WlanHostedNetworkStatus> status{f.freeMemory};
    if (f.queryStatus(m_handle, &status.data) != WLAN_SUCCESS || !status.data
        || status.data->state == WLAN_HOSTED_NETWORK_UNAVAILABLE)
        return false;
    // One left running (by another program, or an earlier run) stops, so new settings count.
    if (status.data->state == WLAN_HOSTED_NETWORK_ACTIVE && f.forceStop(m_handle, &reason) != WLAN_SUCCESS)
        return false;
    // The name is applied before the key. Each one is compared with what the service holds and
    // written only when it differs.
    if (!applyNetworkName() || !applyNetworkKey())
        return false;
    // The standalone DHCP address is saved and removed from the system store before the network
    // starts; stop() writes it back.
    takeStandaloneDhcpAddress();
    // Success here means only that the request was accepted. Started comes later, from the ACTIVE
    // report through nextState().
    return f.startUsing(m_handle, &reason) == WLAN_SUCCESS;
}

bool WiFiHostedNetwork::applyNetworkName()
{
    const Functions &f = *m_functions;
    quint32 size = 0;
    LibraryMemory<void> data{f.freeMemory};
    // The current settings are read in full, and a result smaller than the settings record is
    // rejected. Only the SSID is changed, so the other fields go back as the service gave them.
    if (f.queryProperty(m_handle, WLAN_HOSTED_NETWORK_OPCODE_CONNECTION_SETTINGS, &size, &data.data, nullptr)
            != WLAN_SUCCESS
        || !data.data || size < sizeof(WlanHostedNetworkConnectionSettings))
        return false;
    WlanHostedNetworkConnectionSettings settings;
    std::memcpy(&settings, data.data, sizeof settings);
    const quint32 length = quint32(m_networkName.size());
    // For example, a stored SSID "Spot" with length 4 and a wanted name "Spot" matches, and
    // nothing is written.
    if (settings.ssid.length == length && std::memcmp(settings.ssid.bytes, m_networkName.constData(), length) == 0)
        return true;
    settings.ssid.length = length;
    // The bytes are zeroed first, so a shorter new name leaves no tail from a longer old one.
    std::memset(settings.ssid.bytes, 0, sizeof settings.ssid.bytes);
    std::memcpy(settings.ssid.bytes, m_networkName.constData(), length);
    quint32 reason = 0;
    return f.setProperty(m_handle, WLAN_HOSTED_NETWORK_OPCODE_CONNECTION_SETTINGS, sizeof settings, &settings, &reason)
        == WLAN_SUCCESS;
}

bool WiFiHostedNetwork::applyNetworkKey()
{
    const Functions &f = *m_functions;
    quint32 length = 0;
    LibraryMemory<quint8> key{f.freeMemory};
    int passphrase = 0;
    int persistent = 0;
    quint32 reason = 0;
    if (f.querySecondaryKey(m_handle, &length, &key.data, &passphrase, &persistent, &reason) != WLAN_SUCCESS)
        return false;
    if (key.data && length > 0) {
        // The stored key is read up to its first zero within the reported length. A stored key
        // that includes a terminator therefore compares equal to m_networkKey without one.
        const QByteArray stored(reinterpret_cast<const char *>(key.data), int(qstrnlen(reinterpret_cast<const char *>(key.data), length)));
        if (stored == m_networkKey)
            return true;
    }
    // The key is sent with a terminating zero that counts in the length; for example, "secret12"
    // is sent as 9 bytes.
    const QByteArray terminated = m_networkKey + '\0';
    return f.setSecondaryKey(m_handle, quint32(terminated.size()), reinterpret_cast<const quint8 *>(terminated.constData()),
                             1, 1, &reason)
        == WLAN_SUCCESS;
}

void WiFiHostedNetwork::takeStandaloneDhcpAddress()
{
    // The stored address, or the default when none is stored, is remembered, and the store entry
    // is removed while the hosted network runs.
    const std::unique_ptr<QSettings> store = SystemStore::open();
    const QString key = QLatin1String(SystemStore::kStandaloneDhcpAddress);
    m_savedStandaloneDhcpAddress = store->value(key, QLatin1String(kDefaultStandaloneDhcpAddress)).toString();
    if (store->contains(key))
        store->remove(key);
}

void WiFiHostedNetwork::stop()
{
    // If a start fails before any value is saved, the state check still lets stop() run, and the
    // restore below is skipped.
    if (m_state != Stopped) {
        setState(Stopping);
        quint32 reason = 0;
        if (m_loaded)
            m_functions->forceStop(m_handle, &reason);
        // The service reports only a change: a network that never came up (a start that
        // failed) or that is already down sends no report, and would stay Stopping.
        if (!m_loaded || !isActive())
            setState(Stopped);
    }
    // The saved address is written back whatever the state was, then cleared, so a second stop()
    // does not write it again.
    if (!m_savedStandaloneDhcpAddress.isEmpty()) {
        SystemStore::open()->setValue(QLatin1String(SystemStore::kStandaloneDhcpAddress), m_savedStandaloneDhcpAddress);
        m_savedStandaloneDhcpAddress.clear();
    }
}

bool WiFiHostedNetwork::isActive() const
{
    // A failed status query counts as not active.
    LibraryMemory<WlanHostedNetworkStatus> status{m_functions->freeMemory};
    return m_functions->queryStatus(m_handle, &status.data) == WLAN_SUCCESS && status.data
        && status.data->state == WLAN_HOSTED_NETWORK_ACTIVE;
}

NetworkInterface WiFiHostedNetwork::networkInterface() const
{
    // The result is empty when not loaded, when the network is unavailable, or when the service
    // reports no device name. Otherwise the name is matched against the host's Ethernet and
    // wireless adapters.
    if (!m_loaded)
        return {};
    LibraryMemory<WlanHostedNetworkStatus> status{m_functions->freeMemory};
    if (m_functions->queryStatus(m_handle, &status.data) != WLAN_SUCCESS || !status.data
        || status.data->state == WLAN_HOSTED_NETWORK_UNAVAILABLE)
        return {};
    const QString name = QString::fromLatin1(status.data->deviceId.name,
                                             int(qstrnlen(status.data->deviceId.name, sizeof status.data->deviceId.name)));
    if (name.isEmpty())
        return {};
    return NetworkInterface::findByName(name, NetworkInterface::interfaces(NetworkInterface::EthernetAndWireless));
}

// The service's thread: the report is copied and handed to this object's thread.
void WiFiHostedNetwork::notification(const WlanNotification *notification, void *context)
{
    // Only hosted-network state-change reports with a payload at least one whole record long are
    // handled; everything else is dropped on the service's thread.
    if (!notification || notification->source != WLAN_SOURCE_HOSTED_NETWORK
        || notification->code != WLAN_HOSTED_NETWORK_STATE_CHANGE || !notification->data
        || notification->dataSize < sizeof(WlanHostedNetworkStateChange))
        return;
    WlanHostedNetworkStateChange change;
    std::memcpy(&change, notification->data, sizeof change);
    auto *self = static_cast<WiFiHostedNetwork *>(context);
    // The new state is copied by value into the queued call, which runs serviceStateChanged() on
    // the object's thread.
    QMetaObject::invokeMethod(self, [self, state = change.newState] { self->serviceStateChanged(state); },
                              Qt::QueuedConnection);
}

void WiFiHostedNetwork::serviceStateChanged(quint32 serviceState)
{
    // State and availability are updated independently. availableChanged is emitted only when
    // availability really changes between unavailable and any other service state.
    setState(nextState(m_state, serviceState));
    const bool available = serviceState != WLAN_HOSTED_NETWORK_UNAVAILABLE;
    if (available == m_available)
        return;
    m_available = available;
    emit availableChanged(available);
}
