// SPDX-License-Identifier: GPL-3.0-or-later
// WlanSession: the calls of one handle and the notifications of its thread.
#include "wireless/wlanservice/wlansession.h"

#include "wireless/wlanservice/availablenetworks.h"
#include "wireless/wlanservice/servicesettings.h"
#include "wireless/wlanservice/wlanprofile.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QDir>

#include <cstdlib>
#include <cstring>

namespace {

// One block: the list header, then the records it points to.
template <typename List, typename Item>
List *allocateList(int count)
{
    // The header size is rounded up to the items' alignment so the records start aligned. For
    // example, a 12-byte list with 8-aligned items gives a 16-byte header. qMax reserves one item
    // slot even for an empty list, while count stays 0. calloc zeroes all unused bytes.
    const size_t header = (sizeof(List) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
    auto *block = static_cast<char *>(std::calloc(1, header + sizeof(Item) * size_t(qMax(count, 1))));
    auto *list = reinterpret_cast<List *>(block);
    list->count = quint32(count);
    list->items = reinterpret_cast<Item *>(block + header);
    return list;
}

void copyName(char *target, size_t size, const QByteArray &text)
{
    // strncpy copies at most size-1 bytes and zero-pads the rest. The last byte is forced to NUL,
    // so a long name is truncated yet always terminated.
    std::strncpy(target, text.constData(), size - 1);
    target[size - 1] = '\0';
}

// COMPLETED maps to ad hoc formed when the mode is IBSS, otherwise to connected. SCANNING maps to
// discovering, and the association and handshake states map to associating. Any other state,
// including a missing one, maps to disconnected.
quint32 interfaceState(const QMap<QByteArray, QByteArray> &status)
{
    const QByteArray state = status.value(CtrlProtocol::kStateKey);
    if (state == CtrlProtocol::kStateCompleted)
        return status.value(CtrlProtocol::kModeKey) == "IBSS" ? WLAN_INTERFACE_AD_HOC_FORMED : WLAN_INTERFACE_CONNECTED;
    if (state == "SCANNING")
        return WLAN_INTERFACE_DISCOVERING;
    if (state == "ASSOCIATING" || state == "ASSOCIATED" || state == "AUTHENTICATING" || state == "4WAY_HANDSHAKE"
        || state == "GROUP_HANDSHAKE")
        return WLAN_INTERFACE_ASSOCIATING;
    return WLAN_INTERFACE_DISCONNECTED;
}

} // namespace

// Fails with service-not-active when the control directory is absent. Stale sockets are swept
// before the session is built.
std::unique_ptr<WlanSession> WlanSession::open(WlanResult *result)
{
    const QString directory = ServiceSettings().controlDirectory();
    if (!QDir(directory).exists()) {
        *result = WLAN_ERROR_SERVICE_NOT_ACTIVE;
        return nullptr;
    }
    CtrlSocket::sweepStale();
    *result = WLAN_SUCCESS;
    return std::make_unique<WlanSession>(directory);
}

// Members are built in declaration order, so m_queue exists before m_connections and m_hosted
// receive its address. m_known and the leftover cleanup are done before the pump starts, so no
// callback runs while they are set up. The first onInterfaces then compares against the current
// set.
WlanSession::WlanSession(const QString &controlDirectory)
    : m_directory(controlDirectory)
    , m_connections(controlDirectory, &m_queue)
    , m_hosted(controlDirectory, &m_queue)
{
    m_known = stations(EventPump::socketNames(m_directory));
    m_hosted.interfacesChanged(EventPump::socketNames(m_directory));
    removeLeftoverNetworks();
    // The pump calls back with an interface's message, with the full list of socket names, and
    // when the queue should be delivered. All three callbacks capture this.
    m_pump = std::make_unique<EventPump>(
        m_directory, EventPump::Callbacks{[this](const QByteArray &name, const QByteArray &message) { onMessage(name, message); },
                                          [this](const QByteArrayList &names) { onInterfaces(names); },
                                          [this] { m_queue.deliver(); }});
    m_hosted.setPump(m_pump.get());
    m_pump->start();
}

// The pump is stopped first so no callback reaches members during teardown, then hosted is
// detached and closed. magic is cleared so it no longer equals kMagic.
WlanSession::~WlanSession()
{
    m_pump->stop();
    m_hosted.setPump(nullptr);
    m_hosted.close();
    magic = 0;
}

QString WlanSession::socketPath(const QByteArray &name) const
{
    return QDir(m_directory).filePath(QFile::decodeName(name));
}

// Networks that a program which ended without disconnecting left in the daemons.
void WlanSession::removeLeftoverNetworks()
{
    // The id_str value read back from the daemon is compared in its quoted form, with the mark
    // between double quotes.
    const QByteArray mark = '"' + QByteArray(ClientConnections::kTemporaryMark) + '"';
    for (const QByteArray &name : m_known) {
        WpaClient client(socketPath(name));
        if (!client.open())
            continue;
        // If the list query fails, the empty list means this interface is simply skipped.
        for (const CtrlReplies::NetworkRow &row : client.listNetworks().value_or(QList<CtrlReplies::NetworkRow>()))
            if (client.getNetwork(row.id, "id_str") == mark)
                client.removeNetwork(row.id);
    }
}

// This runs both on the caller's side (constructor, enumInterfaces) and from the pump's
// onInterfaces, hence the lock. Entries for vanished sockets are dropped first. A new name is
// cached only once its driver flags answer. The result keeps the order of names and excludes wired
// interfaces.
QByteArrayList WlanSession::stations(const QByteArrayList &names)
{
    std::lock_guard<std::mutex> lock(m_factsLock);
    for (auto it = m_wired.begin(); it != m_wired.end();)
        it = names.contains(it.key()) ? std::next(it) : m_wired.erase(it);
    QByteArrayList found;
    for (const QByteArray &name : names) {
        if (!m_wired.contains(name)) {
            WpaClient client(socketPath(name));
            const std::optional<CtrlReplies::DriverFlags> flags = client.open() ? client.driverFlags() : std::nullopt;
            if (!flags)
                continue; // asked again next time
            m_wired.insert(name, flags->has(CtrlProtocol::kDriverWired));
        }
        if (!m_wired.value(name))
            found << name;
    }
    return found;
}

void WlanSession::onInterfaces(const QByteArrayList &names)
{
    // The new station list is diffed against m_known. Each vanished one is reported to connections
    // and queued as a removal, and each new one is queued as an arrival. Hosted receives all
    // names, wired ones included.
    const QByteArrayList now = stations(names);
    for (const QByteArray &name : m_known) {
        if (now.contains(name))
            continue;
        m_connections.interfaceGone(name);
        m_queue.push({WLAN_SOURCE_ACM, WLAN_ACM_INTERFACE_REMOVAL, name, {}});
    }
    for (const QByteArray &name : now)
        if (!m_known.contains(name))
            m_queue.push({WLAN_SOURCE_ACM, WLAN_ACM_INTERFACE_ARRIVAL, name, {}});
    m_known = now;
    m_connections.checkPending();
    m_hosted.interfacesChanged(names);
}

void WlanSession::onMessage(const QByteArray &name, const QByteArray &message)
{
    // Messages that are not events are dropped. Hosted sees each event before connections, and the
    // two scan outcomes are also queued as ACM notifications.
    const std::optional<CtrlEvent> event = CtrlEvent::parse(message);
    if (!event)
        return;
    m_hosted.handleEvent(name, *event);
    m_connections.handleEvent(name, *event);
    if (event->name() == CtrlProtocol::kEventScanResults)
        m_queue.push({WLAN_SOURCE_ACM, WLAN_ACM_SCAN_COMPLETE, name, {}});
    else if (event->name() == "CTRL-EVENT-SCAN-FAILED")
        m_queue.push({WLAN_SOURCE_ACM, WLAN_ACM_SCAN_FAIL, name, {}});
}

WlanResult WlanSession::registerNotification(quint32 sources, WlanNotificationCallback callback, void *context)
{
    m_queue.setReceiver(sources, callback, context);
    return WLAN_SUCCESS;
}

WlanResult WlanSession::enumInterfaces(WlanInterfaceList **list)
{
    if (!list)
        return WLAN_ERROR_INVALID_PARAMETER;
    struct Found {
        QByteArray name;
        quint32 state;
    };
    QList<Found> found;
    // An interface whose status query fails is left out, so the count covers only the interfaces
    // that answered.
    for (const QByteArray &name : stations(EventPump::socketNames(m_directory))) {
        WpaClient client(socketPath(name));
        const auto status = client.open() ? client.status() : std::nullopt;
        if (status)
            found.append({name, interfaceState(*status)});
    }
    auto *result = allocateList<WlanInterfaceList, WlanInterfaceInfo>(found.size());
    for (int i = 0; i < found.size(); ++i) {
        copyName(result->items[i].id.name, sizeof result->items[i].id.name, found.at(i).name);
        copyName(result->items[i].description, sizeof result->items[i].description,
                 "wpa_supplicant interface " + found.at(i).name);
        result->items[i].state = found.at(i).state;
    }
    *list = result;
    return WLAN_SUCCESS;
}

// The interface must answer a ping before the opcode is looked at, so an unknown interface gives
// NOT_FOUND even for an unsupported opcode. Each answer is a calloc'd block handed to the caller.
WlanResult WlanSession::queryInterface(const QByteArray &name, quint32 opcode, quint32 *dataSize, void **data)
{
    if (!dataSize || !data)
        return WLAN_ERROR_INVALID_PARAMETER;
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    if (opcode == WLAN_INTF_AUTOCONF_ENABLED) {
        // The daemon manages the interface: it configures it automatically.
        auto *value = static_cast<quint32 *>(std::calloc(1, sizeof(quint32)));
        *value = 1;
        *dataSize = sizeof(quint32);
        *data = value;
        return WLAN_SUCCESS;
    }
    if (opcode == WLAN_INTF_SUPPORTED_ADHOC_AUTH_CIPHER_PAIRS) {
        const std::optional<CtrlReplies::DriverFlags> flags = client.driverFlags();
        // The ad hoc pairs are offered only when the driver reports kDriverAdHoc.
        if (!flags || !flags->has(CtrlProtocol::kDriverAdHoc))
            return WLAN_ERROR_NOT_SUPPORTED;
        const WlanAuthCipherPair pairs[] = {{WLAN_AUTH_OPEN, WLAN_CIPHER_NONE},
                                            {WLAN_AUTH_OPEN, WLAN_CIPHER_WEP},
                                            {WLAN_AUTH_RSNA_PSK, WLAN_CIPHER_CCMP}};
        auto *list = allocateList<WlanAuthCipherPairList, WlanAuthCipherPair>(3);
        std::memcpy(list->items, pairs, sizeof pairs);
        *dataSize = quint32(reinterpret_cast<char *>(list->items + 3) - reinterpret_cast<char *>(list));
        *data = list;
        return WLAN_SUCCESS;
    }
    return WLAN_ERROR_NOT_SUPPORTED;
}

// Only the autoconf opcode with a 4-byte value is accepted. A nonzero value succeeds without
// changing anything, and zero is refused.
WlanResult WlanSession::setInterface(const QByteArray &name, quint32 opcode, quint32 dataSize, const void *data)
{
    if (!data)
        return WLAN_ERROR_INVALID_PARAMETER;
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    if (opcode != WLAN_INTF_AUTOCONF_ENABLED || dataSize != sizeof(quint32))
        return WLAN_ERROR_NOT_SUPPORTED;
    // Switching the daemon's management off is not offered.
    return *static_cast<const quint32 *>(data) ? WLAN_SUCCESS : WLAN_ERROR_NOT_SUPPORTED;
}

WlanResult WlanSession::setProfile(const QByteArray &name, const char *document)
{
    if (!document)
        return WLAN_ERROR_INVALID_PARAMETER;
    // The profile is checked before the daemon is contacted, so a bad document gives BAD_PROFILE
    // even for a missing interface.
    const std::optional<WlanProfile> profile = WlanProfile::parse(document);
    const auto fields = profile ? profile->networkFields() : std::nullopt;
    if (!fields)
        return WLAN_ERROR_BAD_PROFILE;
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    const std::optional<int> id = client.addNetwork();
    if (!id)
        return WLAN_ERROR_REFUSED;
    // Fields are set in order. The first one refused removes the half-built network, so no partial
    // entry stays in the daemon.
    for (const WlanProfile::Field &field : *fields) {
        if (!client.setNetwork(*id, field.first, field.second)) {
            client.removeNetwork(*id);
            return WLAN_ERROR_BAD_PROFILE;
        }
    }
    return client.enableNetwork(*id) ? WLAN_SUCCESS : WLAN_ERROR_REFUSED;
}

WlanResult WlanSession::deleteProfile(const QByteArray &name, const char *profileName)
{
    if (!profileName)
        return WLAN_ERROR_INVALID_PARAMETER;
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    // Each stored network's name is computed from its SSID with AvailableNetworks::profileName.
    // Only the first match is removed. No match, or a failed list query, gives NOT_FOUND.
    for (const CtrlReplies::NetworkRow &row : client.listNetworks().value_or(QList<CtrlReplies::NetworkRow>()))
        if (AvailableNetworks::profileName(row.ssid) == QString::fromUtf8(profileName))
            return client.removeNetwork(row.id) ? WLAN_SUCCESS : WLAN_ERROR_REFUSED;
    return WLAN_ERROR_NOT_FOUND;
}

WlanResult WlanSession::connect(const QByteArray &name, const WlanConnectionParameters &parameters)
{
    // connect and disconnect may queue notifications, so the pump is woken to deliver them now.
    const WlanResult result = m_connections.connect(name, parameters);
    wake();
    return result;
}

WlanResult WlanSession::disconnect(const QByteArray &name)
{
    const WlanResult result = m_connections.disconnect(name);
    wake();
    return result;
}

WlanResult WlanSession::availableNetworks(const QByteArray &name, WlanAvailableNetworkList **list)
{
    if (!list)
        return WLAN_ERROR_INVALID_PARAMETER;
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    const auto scan = client.scanResults();
    const auto stored = client.listNetworks();
    const auto status = client.status();
    // All three queries must answer, or no list is built.
    if (!scan || !stored || !status)
        return WLAN_ERROR_NO_REPLY;
    const QList<AvailableNetworks::Entry> entries =
        AvailableNetworks::build(*scan, *stored, *status, m_connections.temporaryNetworks(name));
    auto *result = allocateList<WlanAvailableNetworkList, WlanAvailableNetwork>(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const AvailableNetworks::Entry &entry = entries.at(i);
        WlanAvailableNetwork &item = result->items[i];
        copyName(item.profileName, sizeof item.profileName, entry.profileName.toUtf8());
        // An SSID longer than the record's field is clipped to WLAN_MAX_SSID_LENGTH bytes.
        item.ssid.length = quint32(qMin(entry.ssid.size(), WLAN_MAX_SSID_LENGTH));
        std::memcpy(item.ssid.bytes, entry.ssid.constData(), item.ssid.length);
        item.bssType = entry.bssType;
        item.connectable = 1;
        item.signalQuality = entry.signalQuality;
        item.securityEnabled = entry.securityEnabled;
        item.defaultAuthAlgorithm = entry.authAlgorithm;
        item.defaultCipherAlgorithm = entry.cipherAlgorithm;
        item.flags = entry.flags;
    }
    *list = result;
    return WLAN_SUCCESS;
}

WlanResult WlanSession::scan(const QByteArray &name)
{
    WpaClient client(socketPath(name));
    if (!client.open() || !client.ping())
        return WLAN_ERROR_NOT_FOUND;
    // This only starts the scan. Its outcome arrives later through onMessage as SCAN_COMPLETE or
    // SCAN_FAIL.
    return client.scan() ? WLAN_SUCCESS : WLAN_ERROR_REFUSED;
}
