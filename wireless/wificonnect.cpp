// SPDX-License-Identifier: GPL-3.0-or-later
// WiFiConnect: client connections, ad hoc networks and scans through the WLAN library.
#include "wireless/wificonnect.h"

#include "wireless/profiledocument.h"

#include <cstring>

// The library functions the client connection uses, all required.
struct WiFiConnect::Functions {
    // resolve() fills each pointer. init() leaves the object unready unless every one of them
    // resolves, so later calls use them without null checks.
    WlanOpenHandleFunction openHandle = nullptr;
    WlanRegisterNotificationFunction registerNotification = nullptr;
    WlanEnumInterfacesFunction enumInterfaces = nullptr;
    WlanQueryInterfaceFunction queryInterface = nullptr;
    WlanSetInterfaceFunction setInterface = nullptr;
    WlanSetProfileFunction setProfile = nullptr;       // present but not called: profiles are temporary
    WlanDeleteProfileFunction deleteProfile = nullptr; // present but not called: stored ones stay
    WlanConnectFunction connect = nullptr;
    WlanDisconnectFunction disconnect = nullptr;
    WlanGetAvailableNetworkListFunction availableNetworks = nullptr;
    WlanScanFunction scan = nullptr;
    WlanCloseHandleFunction closeHandle = nullptr;
    WlanFreeMemoryFunction freeMemory = nullptr;

    bool resolve(WlanResolver &resolver)
    {
        // The && chain stops at the first name that fails to resolve, which leaves the pointers
        // after it null. init() then calls close() to undo the partial setup.
        return resolveInto(resolver, "WlanOpenHandle", &openHandle)
            && resolveInto(resolver, "WlanRegisterNotification", &registerNotification)
            && resolveInto(resolver, "WlanEnumInterfaces", &enumInterfaces)
            && resolveInto(resolver, "WlanQueryInterface", &queryInterface)
            && resolveInto(resolver, "WlanSetInterface", &setInterface)
            && resolveInto(resolver, "WlanSetProfile", &setProfile)
            && resolveInto(resolver, "WlanDeleteProfile", &deleteProfile)
            && resolveInto(resolver, "WlanConnect", &connect) && resolveInto(resolver, "WlanDisconnect", &disconnect)
            && resolveInto(resolver, "WlanGetAvailableNetworkList", &availableNetworks)
            && resolveInto(resolver, "WlanScan", &scan) && resolveInto(resolver, "WlanCloseHandle", &closeHandle)
            && resolveInto(resolver, "WlanFreeMemory", &freeMemory);
    }
};

namespace {

QString nameOf(const WlanInterfaceId &id)
{
    // The name field need not end in a zero byte. qstrnlen stops at the field's size, so a
    // completely full field gives a name of exactly that length.
    return QString::fromLatin1(id.name, int(qstrnlen(id.name, sizeof id.name)));
}

} // namespace

// Uses the real WLAN library as the resolver. The other constructor accepts any WlanResolver in
// its place.
WiFiConnect::WiFiConnect(QObject *parent)
    : WiFiConnect(std::make_unique<WlanLibrary>(), parent)
{
}

WiFiConnect::WiFiConnect(std::unique_ptr<WlanResolver> resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(std::move(resolver))
{
    // Registering these types lets State, Error, WirelessNetwork and NetworkInterface values
    // travel through queued signal connections to other threads.
    qRegisterMetaType<WiFiConnect::State>("WiFiConnect::State");
    qRegisterMetaType<WiFiConnect::Error>("WiFiConnect::Error");
    qRegisterMetaType<WirelessNetwork>("WirelessNetwork");
    NetworkInterface::registerMetaType();
}

WiFiConnect::~WiFiConnect()
{
    // close() runs here, so the handle is shut before the object disappears. The service's
    // callback receives this pointer as its context.
    close();
}

WlanInterfaceId WiFiConnect::idOf(const QString &name)
{
    // The id starts all zero. Bytes are copied only when the Latin-1 name is strictly shorter than
    // the field, so a zero terminator always follows the name. A name that does not fit leaves the
    // id empty.
    WlanInterfaceId id{};
    const QByteArray bytes = name.toLatin1();
    if (bytes.size() < int(sizeof id.name))
        std::memcpy(id.name, bytes.constData(), size_t(bytes.size()));
    return id;
}

void WiFiConnect::setInterface(const NetworkInterface &interface)
{
    m_interface = interface;
    // The id is kept alongside the interface so that handleNotification() can compare the
    // service's reports with the configured adapter byte for byte.
    m_interfaceId = idOf(interface.name());
}

void WiFiConnect::setState(State state)
{
    // Setting the current state again emits nothing, so stateChanged fires only on a real change.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool WiFiConnect::init()
{
    // A second init() on a ready object returns false and changes nothing; close() must run first.
    if (m_ready)
        return false;
    m_functions = std::make_unique<Functions>();
    // The steps run in order: load the library, resolve every function, open a handle, then
    // register for ACM reports with this object as the context. Any failure sends the object
    // through close(), which resets whatever was set up.
    if (!m_resolver->load() || !m_functions->resolve(*m_resolver)
        || m_functions->openHandle(WLAN_CLIENT_VERSION, &m_negotiatedVersion, &m_handle) != WLAN_SUCCESS
        || m_functions->registerNotification(m_handle, WLAN_SOURCE_ACM, 1, &WiFiConnect::notification, this)
            != WLAN_SUCCESS) {
        close();
        return false;
    }
    m_ready = true;
    // The adapter tables are filled once here. After that, only interface arrival and removal
    // reports refresh them.
    refreshInterfaces();
    return true;
}

void WiFiConnect::close()
{
    if (m_handle && m_functions && m_functions->closeHandle)
        m_functions->closeHandle(m_handle); // no notification runs after this returns
    m_handle = nullptr;
    m_functions.reset();
    m_resolver->unload();
    m_ready = false;
}

QList<NetworkInterface> WiFiConnect::interfaces() const
{
    // The caller gets a copy taken under the lock, so another thread never sees a list halfway
    // through an update.
    std::lock_guard<std::mutex> lock(m_tablesLock);
    return m_interfaces;
}

WirelessNetworkTable WiFiConnect::networks(const QString &interfaceName) const
{
    std::lock_guard<std::mutex> lock(m_tablesLock);
    return m_networks.value(interfaceName);
}

bool WiFiConnect::isAdhoc(const NetworkInterface &interface) const
{
    std::lock_guard<std::mutex> lock(m_tablesLock);
    return m_adhocInterfaces.contains(interface.name());
}

void WiFiConnect::refreshInterfaces()
{
    {
        // The tables are emptied first. If enumeration then fails, the object reports no adapters
        // rather than stale ones, and interfacesChanged is not emitted.
        std::lock_guard<std::mutex> lock(m_tablesLock);
        m_interfaces.clear();
        m_adhocInterfaces.clear();
    }
    LibraryMemory<WlanInterfaceList> list{m_functions->freeMemory};
    if (m_functions->enumInterfaces(m_handle, &list.data) != WLAN_SUCCESS || !list.data)
        return;
    // The host's adapters are listed with every adapter treated as wireless, and each WLAN
    // interface is matched to one of them by name. A WLAN interface with no match on the host is
    // skipped.
    const QList<NetworkInterface> host = NetworkInterface::interfaces(NetworkInterface::EveryAdapterAsWireless);
    QList<NetworkInterface> found;
    QStringList adhoc;
    for (quint32 i = 0; i < list.data->count; ++i) {
        const NetworkInterface interface = NetworkInterface::findByName(nameOf(list.data->items[i].id), host);
        if (!interface.isValid())
            continue;
        found.append(interface);
        quint32 size = 0;
        LibraryMemory<void> pairs{m_functions->freeMemory};
        // An adapter counts as able to open ad hoc networks when this query of its ad hoc
        // auth/cipher pairs succeeds; the pairs themselves are not read.
        if (m_functions->queryInterface(m_handle, &list.data->items[i].id, WLAN_INTF_SUPPORTED_ADHOC_AUTH_CIPHER_PAIRS,
                                        &size, &pairs.data)
            == WLAN_SUCCESS)
            adhoc.append(interface.name());
    }
    {
        // The new lists are built outside the lock, so the library calls never hold it. They
        // replace the old lists together in one locked step.
        std::lock_guard<std::mutex> lock(m_tablesLock);
        m_interfaces = found;
        m_adhocInterfaces = adhoc;
    }
    emit interfacesChanged();
}

WirelessNetworkTable WiFiConnect::networkTable(const WlanAvailableNetworkList &list)
{
    WirelessNetworkTable table;
    // For example, a list holding "Cafe" not connectable and then "Cafe" connectable keeps the
    // second entry. Two connectable "Cafe" entries keep the first, because later duplicates are
    // skipped at the insert.
    for (quint32 i = 0; i < list.count; ++i) {
        const WlanAvailableNetwork &entry = list.items[i];
        if (!entry.connectable)
            continue;
        WirelessNetwork network;
        network.name = QString::fromUtf8(reinterpret_cast<const char *>(entry.ssid.bytes),
                                         int(qMin<quint32>(entry.ssid.length, WLAN_MAX_SSID_LENGTH)));
        network.profileName = QString::fromUtf8(entry.profileName, int(qstrnlen(entry.profileName, sizeof entry.profileName)));
        // Signal quality is capped at 100, so a reported 120 is stored as 100.
        network.signal = quint8(qMin<quint32>(entry.signalQuality, 100));
        network.authentication = AlgorithmTexts::authentication(entry.defaultAuthAlgorithm);
        network.encryption = AlgorithmTexts::encryption(entry.defaultCipherAlgorithm);
        network.flags = (entry.securityEnabled ? WirelessNetwork::SecurityEnabled : 0)
            | (entry.flags & WLAN_NETWORK_CONNECTED ? WirelessNetwork::Connected : 0)
            | (entry.flags & WLAN_NETWORK_HAS_PROFILE ? WirelessNetwork::HasProfile : 0);
        if (!table.contains(network.name))
            table.insert(network.name, network);
    }
    return table;
}

void WiFiConnect::refreshNetworks(const NetworkInterface &interface)
{
    // An invalid interface, or a failed list query, leaves the previous table in place and emits
    // nothing.
    if (!interface.isValid())
        return;
    const WlanInterfaceId id = idOf(interface.name());
    LibraryMemory<WlanAvailableNetworkList> list{m_functions->freeMemory};
    if (m_functions->availableNetworks(m_handle, &id, 0, &list.data) != WLAN_SUCCESS || !list.data)
        return;
    const WirelessNetworkTable table = networkTable(*list.data);
    {
        std::lock_guard<std::mutex> lock(m_tablesLock);
        m_networks.insert(interface.name(), table);
    }
    emit networksChanged(interface);
}

bool WiFiConnect::scan(const NetworkInterface &interface)
{
    if (!m_ready || !interface.isValid())
        return false;
    const WlanInterfaceId id = idOf(interface.name());
    // The return value says only whether the request was accepted. The results arrive later as a
    // scan-complete report, which calls refreshNetworks().
    return m_functions->scan(m_handle, &id, nullptr, nullptr, 0) == WLAN_SUCCESS;
}

bool WiFiConnect::ensureAutoConfiguration()
{
    quint32 size = 0;
    LibraryMemory<void> value{m_functions->freeMemory};
    // The auto-configuration flag must come back as exactly four bytes; any other size, or a
    // failed query, returns false. If the flag is off, it is switched on.
    if (m_functions->queryInterface(m_handle, &m_interfaceId, WLAN_INTF_AUTOCONF_ENABLED, &size, &value.data)
            != WLAN_SUCCESS
        || size != sizeof(quint32) || !value.data)
        return false;
    if (*static_cast<const quint32 *>(value.data) != 0)
        return true;
    const quint32 on = 1;
    return m_functions->setInterface(m_handle, &m_interfaceId, WLAN_INTF_AUTOCONF_ENABLED, sizeof on, &on)
        == WLAN_SUCCESS;
}

// Access point mode: the network must be in sight; false when it is not.
bool WiFiConnect::chooseNetwork()
{
    // The list is refreshed before the lookup, so the choice uses what the adapter sees now. It is
    // then read as a copy through networks() under the lock.
    refreshNetworks(m_interface);
    const WirelessNetworkTable table = networks(m_interface.name());
    if (!table.contains(m_networkName))
        return false;
    m_chosen = table.value(m_networkName);
    // A visible network with no stored profile gets the program's own profile name, e.g.
    // "trnwick-Cafe". One with a stored profile keeps the user's profile name.
    if (m_chosen.profileName.isEmpty())
        m_chosen.profileName = ProfileDocument::profileName(m_networkName, false);
    return true;
}

void WiFiConnect::chooseAdHocNetwork()
{
    // m_chosen is reset, so it carries no flags and connect() always builds a document for ad hoc.
    // Security 2 maps to WPA2PSK/AES, 1 maps to open/WEP, and any other value maps to open/none.
    m_chosen = WirelessNetwork();
    m_chosen.profileName = ProfileDocument::profileName(m_networkName, true);
    m_chosen.authentication = m_security == 2 ? QStringLiteral("WPA2PSK") : QStringLiteral("open");
    m_chosen.encryption = m_security == 2 ? QStringLiteral("AES") : m_security == 1 ? QStringLiteral("WEP")
                                                                                     : QStringLiteral("none");
}

void WiFiConnect::buildProfile()
{
    // Only m_adhoc == 1 makes the profile IBSS; any other value gives ESS. The fields follow the
    // order of ProfileDocument::Network.
    m_profileDocument = ProfileDocument::build({m_chosen.profileName, m_networkName, m_adhoc == 1,
                                                m_chosen.authentication, m_chosen.encryption, m_networkKey});
}

bool WiFiConnect::startConnection()
{
    // With a held profile name, the service receives that name in profile mode. Otherwise it
    // receives the XML document itself as a temporary profile. In both cases the local byte array
    // keeps the pointer valid until connect returns.
    const QByteArray profile = m_heldProfileName.isEmpty() ? m_profileDocument.toUtf8() : m_heldProfileName.toUtf8();
    WlanConnectionParameters parameters{};
    parameters.connectionMode = m_heldProfileName.isEmpty() ? WLAN_CONNECTION_MODE_TEMPORARY_PROFILE
                                                            : WLAN_CONNECTION_MODE_PROFILE;
    parameters.profile = profile.constData();
    // The BSS type follows the same m_adhoc == 1 rule as the profile's connection type.
    parameters.bssType = m_adhoc == 1 ? WLAN_BSS_INDEPENDENT : WLAN_BSS_INFRASTRUCTURE;
    return m_functions->connect(m_handle, &m_interfaceId, &parameters) == WLAN_SUCCESS;
}

bool WiFiConnect::connect()
{
    if (!m_ready)
        return false;
    setState(Connecting);
    // The held name is cleared on every call, so a profile chosen by an earlier attempt never
    // reaches startConnection().
    m_heldProfileName.clear();
    if (!ensureAutoConfiguration())
        return false;
    if (m_adhoc == 1) {
        chooseAdHocNetwork();
    } else if (!chooseNetwork()) {
        setState(NetworkNotFound);
        // The call counts as handled and returns true once a scan has been requested. The state
        // stays NetworkNotFound until a later connect().
        scan(m_interface);
        return true;
    }
    // A network that has a profile and is already connected becomes Connected without calling the
    // service, so no completion report is awaited.
    if (m_chosen.flags & WirelessNetwork::HasProfile) {
        if (m_chosen.flags & WirelessNetwork::Connected) {
            setState(Connected);
            return true;
        }
        m_heldProfileName = m_chosen.profileName;
    } else {
        buildProfile();
    }
    return startConnection();
}

void WiFiConnect::disconnect()
{
    // Nothing happens when already Disconnected, or when chooseNetwork() found the network
    // connected before connect() ran. Otherwise the Disconnected state comes later, from the
    // service's disconnect report.
    if (m_state == Disconnected || (m_chosen.flags & WirelessNetwork::Connected))
        return; // a connection the user had made before stays
    setState(Disconnecting);
    if (m_ready)
        m_functions->disconnect(m_handle, &m_interfaceId);
}

// The service's thread: what is needed is copied and handed to this object's thread.
void WiFiConnect::notification(const WlanNotification *notification, void *context)
{
    // Only ACM reports are handled; reports from any other source are dropped on the service's
    // thread.
    if (!notification || notification->source != WLAN_SOURCE_ACM)
        return;
    quint32 reason = 0;
    // The reason is taken only when the payload holds a whole connection record; otherwise 0 is
    // passed on.
    if (notification->data && notification->dataSize >= sizeof(WlanConnectionNotification)) {
        WlanConnectionNotification record;
        std::memcpy(&record, notification->data, sizeof record);
        reason = record.reasonCode;
    }
    // The name is copied into a byte array because the queued call runs after this callback has
    // returned.
    const QByteArray name(notification->interfaceId.name,
                          int(qstrnlen(notification->interfaceId.name, sizeof notification->interfaceId.name)));
    auto *self = static_cast<WiFiConnect *>(context);
    // The queued call runs handleNotification() on the object's own thread, so state and tables
    // change only there.
    QMetaObject::invokeMethod(
        self, [self, code = notification->code, name, reason] { self->handleNotification(code, name, reason); },
        Qt::QueuedConnection);
}

void WiFiConnect::handleNotification(quint32 code, const QByteArray &interfaceName, quint32 reason)
{
    // Reports still queued when close() ran are dropped here, because m_ready is false by then.
    if (!m_ready)
        return;
    // Both names pass through idOf(), so they are compared with the same zero fill. A name too
    // long for the field becomes an empty id on both sides.
    const bool configured = std::memcmp(idOf(QString::fromLatin1(interfaceName)).name, m_interfaceId.name,
                                        sizeof m_interfaceId.name) == 0;
    switch (code) {
    case WLAN_ACM_SCAN_COMPLETE:
        // The reporting adapter is looked up among the host's Ethernet and wireless adapters. If
        // it is not found, the invalid interface makes refreshNetworks() return without doing
        // anything.
        refreshNetworks(NetworkInterface::findByName(QString::fromLatin1(interfaceName),
                                                     NetworkInterface::interfaces(NetworkInterface::EthernetAndWireless)));
        break;
    case WLAN_ACM_INTERFACE_ARRIVAL:
    case WLAN_ACM_INTERFACE_REMOVAL:
        refreshInterfaces();
        break;
    case WLAN_ACM_CONNECTION_COMPLETE:
        // Only a completion on the configured adapter while Connecting counts. Completions of
        // other connections, or ones arriving after a state change, are ignored.
        if (!configured || m_state != Connecting)
            break;
        if (reason == WLAN_REASON_SUCCESS) {
            setState(Connected);
        } else {
            // On failure, the service's reason code is emitted with the error before the state
            // moves to Disconnected.
            emit error(ConnectionError, reason);
            setState(Disconnected);
        }
        break;
    case WLAN_ACM_DISCONNECTED:
        // A disconnect report changes the state only from Connected or Disconnecting, so reports
        // during Connecting or NetworkNotFound leave the state as it is.
        if (configured && (m_state == Connected || m_state == Disconnecting))
            setState(Disconnected);
        break;
    default:
        break;
    }
}
