// SPDX-License-Identifier: GPL-3.0-or-later
// Wyndlink: binding the companion library, its reports, and the requests for joining devices.
#include "wireless/wyndlink.h"

#include "platform/wifidirect.h"
#include "wireless/directdhcprequest.h"
#include "wireless/wifidirectprotocol.h"

// The library's six functions, all required.
struct Wyndlink::Functions {
    WyndlinkInitFunction init = nullptr;
    WyndlinkSetStatusChangedCallbackFunction setStatusCallback = nullptr;
    WyndlinkSetConnectionRequestedCallbackFunction setConnectionCallback = nullptr;
    WyndlinkStartFunction start = nullptr;
    WyndlinkStopFunction stop = nullptr;
    WyndlinkCloseFunction close = nullptr;

    // Resolves them in order; those found stay set even when a later one is missing.
    bool resolve(WlanResolver &resolver)
    {
        // Bitwise & rather than && makes every lookup run even after one fails, so each function
        // that was found is still stored while the result says whether all six were.
        const bool all = resolveInto(resolver, "WyndlinkInit", &init)
            & resolveInto(resolver, "WyndlinkSetStatusChangedCallback", &setStatusCallback)
            & resolveInto(resolver, "WyndlinkSetConnectionRequestedCallback", &setConnectionCallback)
            & resolveInto(resolver, "WyndlinkStart", &start) & resolveInto(resolver, "WyndlinkStop", &stop)
            & resolveInto(resolver, "WyndlinkClose", &close);
        return all;
    }
};

// Delegates with a resolver that looks for the library file under the names
// WlanLibrary::candidatesFor gives for it.
Wyndlink::Wyndlink(QObject *parent)
    : Wyndlink(std::make_unique<WlanLibrary>(WlanLibrary::candidatesFor(QLatin1String(WiFiDirectProtocol::kLibraryFile))),
               parent)
{
}

Wyndlink::Wyndlink(std::unique_ptr<WlanResolver> resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(std::move(resolver))
{
    // Registering the enum lets stateChanged, emitted on the library's thread, carry a State
    // through a queued connection.
    qRegisterMetaType<Wyndlink::State>("Wyndlink::State");
}

Wyndlink::~Wyndlink()
{
    close();
}

Wyndlink::State Wyndlink::nextState(State current, quint8 status)
{
    switch (status) {
    case WYNDLINK_STATUS_STARTED:
        return Started;
    case WYNDLINK_STATUS_STOPPED:
    case WYNDLINK_STATUS_ABORTED:
    case WYNDLINK_STATUS_FAILED:
        return Stopped;
    default:
        return current;
    }
}

void Wyndlink::setState(State state)
{
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

bool Wyndlink::init()
{
    // A second init() on a bound library fails rather than binding twice, and a file that will not
    // load leaves nothing to undo.
    if (m_loaded || !m_resolver->load())
        return false;
    m_functions = std::make_unique<Functions>();
    if (!m_functions->resolve(*m_resolver)) {
        // close() unloads the file and drops the half-filled table, so a later init() starts from
        // scratch.
        close();
        return false;
    }
    // Both callbacks are registered with this object as context before WyndlinkInit runs.
    m_functions->setStatusCallback(&Wyndlink::statusChanged, this);
    m_functions->setConnectionCallback(&Wyndlink::connectionRequested, this);
    if (m_functions->init() != 0) {
        close();
        return false;
    }
    m_loaded = true;
    return true;
}

// After WyndlinkClose no callback runs any more, so the file can go.
void Wyndlink::close()
{
    // The table can exist with a null close when WyndlinkClose was not found, hence the second
    // check.
    if (m_functions && m_functions->close)
        m_functions->close();
    m_functions.reset();
    m_resolver->unload();
    m_loaded = false;
}

void Wyndlink::setAvailable(bool available)
{
    // Each call retries binding while unbound, so an adapter seen later can still make the object
    // available.
    if (!m_loaded)
        init();
    const bool value = available && m_loaded;
    if (value == m_available)
        return;
    m_available = value;
    emit availableChanged(m_available);
}

bool Wyndlink::start()
{
    if (!m_loaded)
        return false;
    setState(Starting);
    // The name and key go as UTF-16 pointers into the QStrings, and 0 from WyndlinkStart counts as
    // success; the state is Starting either way until a report arrives.
    return m_functions->start(m_networkName.utf16(), m_networkKey.utf16()) == 0;
}

void Wyndlink::stop()
{
    // Once Stopped, a further stop() leaves the state alone instead of moving it back to Stopping.
    if (state() == Stopped)
        return;
    setState(Stopping);
    if (m_loaded)
        m_functions->stop(); // its result changes nothing: the report does
}

NetworkInterface Wyndlink::networkInterface() const
{
    for (const NetworkInterface &candidate : NetworkInterface::interfaces(NetworkInterface::EthernetAndWireless)) {
        const QString description = candidate.description();
        // All three tests must hold: the marker text, a running interface and a group description.
        // The first such adapter in enumeration order wins.
        if (description.contains(QLatin1String(platform::wifidirect::kMarker), Qt::CaseSensitive)
            && candidate.flags().testFlag(QNetworkInterface::IsRunning)
            && platform::wifidirect::isGroupDescription(description))
            return candidate;
    }
    return {};
}

// The library's thread.
void Wyndlink::statusChanged(uint8_t status, int32_t, void *context)
{
    auto *self = static_cast<Wyndlink *>(context);
    // Runs on the library's thread; nextState reads the atomic state, so an unknown status writes
    // back the current value and emits nothing.
    self->setState(nextState(self->m_state, status));
}

void Wyndlink::connectionRequested(const WyndlinkChar *deviceId, void *context)
{
    static_cast<Wyndlink *>(context)->deviceConnected(reinterpret_cast<const char16_t *>(deviceId));
}

void Wyndlink::deviceConnected(const char16_t *identifier)
{
    // An identifier DirectDevices gives no key for, or a key with no address in the table, ends
    // here without any request.
    const std::optional<QByteArray> key = DirectDevices::deviceKey(identifier);
    if (!key)
        return;
    const std::optional<quint32> address = m_devices.addressFor(*key);
    if (!address)
        return;
    const NetworkInterface adapter = networkInterface();
    // The key's hex text is decoded to raw bytes for the request, which is sent only on the group
    // adapter's index.
    if (adapter.isValid())
        DirectDhcpRequest::send(adapter.index(), DirectDhcpRequest::build(QByteArray::fromHex(*key), *address));
}
