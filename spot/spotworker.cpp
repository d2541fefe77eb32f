// SPDX-License-Identifier: GPL-3.0-or-later
// SpotWorker: life cycle, waits, the stop sequence and the supervision of a run.
#include "spot/spotworker.h"

#include "app/uptime.h"
#include "engine/arptable.h"
#include "engine/dhcpserver.h"
#include "engine/enginepair.h"
#include "engine/natservice.h"
#include "engine/ndisengine.h"
#include "spot/interfaceoffer.h"
#include "upnp/upnpservice.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// Period between interface refreshes and supervision passes, 5 s.
constexpr int kRefreshMs = 5000;

} // namespace

SpotWorker::SpotWorker(QObject *parent)
    : QObject(parent)
{
    // Registered so these enums can travel through queued signal connections to other threads.
    qRegisterMetaType<SpotWorker::State>("SpotWorker::State");
    qRegisterMetaType<SpotWorker::Event>("SpotWorker::Event");
    qRegisterMetaType<SpotWorker::Error>("SpotWorker::Error");
    NetworkInterface::registerMetaType();
}

SpotWorker::~SpotWorker() = default;

bool SpotWorker::isRunning(const NetworkInterface &interface)
{
    return interface.flags().testFlag(QNetworkInterface::IsRunning);
}

bool SpotWorker::holdsAddress(const NetworkInterface &interface, const QHostAddress &address)
{
    for (const QNetworkAddressEntry &entry : interface.addressEntries(QAbstractSocket::IPv4Protocol))
        if (entry.ip() == address)
            return true;
    return false;
}

QList<NetworkInterface> SpotWorker::interfaces() const
{
    std::lock_guard<std::mutex> lock(m_interfacesMutex);
    return m_interfaces;
}

QString SpotWorker::configurationProblem() const
{
    std::lock_guard<std::mutex> lock(m_interfacesMutex);
    return m_configurationProblem;
}

void SpotWorker::init()
{
    // m_uptime serves as the "initialised" marker, so a second init() does nothing.
    if (m_uptime)
        return;
    createObjects();
    connectObjects();
    m_wyndlink->init();
    m_hostedNetwork->init();
    m_wifiConnect->init();
    m_refreshTimer->setInterval(kRefreshMs);
    m_refreshTimer->setSingleShot(true);
    // Fills the interface list at once. refreshTimeout() restarts the single-shot timer itself, so
    // each refresh schedules the next.
    refreshTimeout();
}

// In the order in which they depend on each other; none has a parent.
void SpotWorker::createObjects()
{
    m_uptime = std::make_unique<UpTime>();
    m_users = std::make_unique<ARPTable>(m_uptime.get());
    m_nat = std::make_unique<NATService>(m_uptime.get());
    m_dhcp = std::make_unique<DHCPServer>(m_users.get(), m_uptime.get());
    m_engines = std::make_unique<EnginePair>(m_users.get(), m_nat.get(), m_uptime.get());
    m_upnp = std::make_unique<UPnPService>(m_users.get(), m_nat.get(), m_uptime.get());
    m_wyndlink = std::make_unique<Wyndlink>();
    m_hostedNetwork = std::make_unique<WiFiHostedNetwork>();
    m_wifiConnect = std::make_unique<WiFiConnect>();
    m_refreshTimer = std::make_unique<QTimer>();
    m_waitTimer = std::make_unique<QTimer>();
    // Single shot so each timed wait gets at most one TimeoutWake.
    m_waitTimer->setSingleShot(true);
    m_loop = std::make_unique<QEventLoop>();
}

void SpotWorker::connectObjects()
{
    connect(m_wyndlink.get(), &Wyndlink::stateChanged, this, &SpotWorker::wyndlinkStateChanged);
    connect(m_hostedNetwork.get(), &WiFiHostedNetwork::stateChanged, this,
            &SpotWorker::wifiHostedNetworkStateChanged);
    connect(m_wifiConnect.get(), &WiFiConnect::stateChanged, this, &SpotWorker::wifiConnectStateChanged);
    connect(m_wifiConnect.get(), &WiFiConnect::interfacesChanged, this, &SpotWorker::wifiConnectInterfacesChanged);
    connect(m_wifiConnect.get(), &WiFiConnect::networksChanged, this, &SpotWorker::wifiConnectNetworksChanged);
    connect(m_refreshTimer.get(), &QTimer::timeout, this, &SpotWorker::refreshTimeout);
    connect(m_waitTimer.get(), &QTimer::timeout, this, &SpotWorker::timeout);
}

// Called once, with sharing stopped. Should it arrive while a start waits, the wait is
// aborted and the objects go once the start routine has unwound.
void SpotWorker::close()
{
    if (!m_uptime)
        return;
    // The start or restart routine is still inside the nested loop, so nothing may be deleted yet.
    // The abort unwinds it, and finishDeferredClose() completes the close afterwards.
    if (m_loop->isRunning()) {
        m_closePending = true;
        wake(AbortWake);
        return;
    }
    m_closePending = false;
    // Timers stop first so no refresh or wait timeout fires into objects being torn down.
    m_refreshTimer->stop();
    m_waitTimer->stop();
    m_wyndlink->close();
    m_hostedNetwork->close();
    m_wifiConnect->close();
    // Reset in reverse order of creation: the services built on the ARP table, NAT and uptime
    // objects go before those objects.
    m_upnp.reset();
    m_engines.reset();
    m_dhcp.reset();
    m_nat.reset();
    m_users.reset();
    m_uptime.reset();
    m_wyndlink.reset();
    m_hostedNetwork.reset();
    m_wifiConnect.reset();
    m_refreshTimer.reset();
    m_waitTimer.reset();
    m_loop.reset();
}

void SpotWorker::finishDeferredClose()
{
    // Called at the end of start() and restartInternetSharing(), once their nested waits have
    // returned.
    if (m_closePending && !m_loop->isRunning())
        close();
}

void SpotWorker::setState(State state)
{
    // exchange() makes only a real change emit. The value is atomic because state() is read from
    // other threads.
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

int SpotWorker::wait()
{
    return m_loop->exec();
}

bool SpotWorker::waitOneSecond()
{
    return waitMilliseconds(1000);
}

// False when a stop request ended the wait.
bool SpotWorker::waitMilliseconds(int ms)
{
    m_waitTimer->start(ms);
    int code = wait();
    // StateWake and NetworksWake arriving during a timed wait are ignored, and the loop is
    // re-entered while the timer keeps running.
    while (code != AbortWake && code != TimeoutWake)
        code = wait();
    m_waitTimer->stop();
    return code == TimeoutWake;
}

bool SpotWorker::waitUntilUp(const std::function<int()> &stateOf)
{
    // Checks before waiting because a state change that happened before the loop started would
    // otherwise be missed.
    if (stateOf() == 1)
        return true;
    for (;;) {
        const int code = wait();
        if (code == StateWake)
            return true;
        if (code == AbortWake)
            return false;
    }
}

void SpotWorker::wake(int code)
{
    // A wake with no wait in progress is dropped, and after close() m_loop is null.
    if (m_loop && m_loop->isRunning())
        m_loop->exit(code);
}

void SpotWorker::stop()
{
    if (!m_uptime || state() == Stopping || state() == Stopped)
        return;
    // During a wait, stop only aborts it. The waiting routine then fails and runs this sequence
    // itself once the loop has exited.
    if (m_loop->isRunning()) {
        wake(AbortWake);
        return;
    }
    setState(Stopping);
    // Teardown runs in reverse of start: Internet side first, then DHCP and the private address,
    // then the private side.
    if (m_config.sharing)
        stopInternetSharing();
    if (m_config.mode == SharingConfig::Router) {
        if (m_config.dhcpEnabled)
            m_dhcp->close();
        removePrivateAddress();
    }
    stopPrivateSide();
    m_users->clear();
    m_uptime->stop();
    // Cleared so supervise() stops checking a private interface that no longer belongs to a run.
    m_privateKnown = false;
    setState(Stopped);
}

void SpotWorker::stopInternetSharing()
{
    // UPnP is stopped in bridge mode even when upnpEnabled is off; NAT runs only in router mode.
    if (m_config.upnpEnabled || m_config.mode == SharingConfig::Bridge)
        m_upnp->stop();
    m_engines->stop();
    if (m_config.mode == SharingConfig::Router)
        m_nat->stop();
}

// Only an address this run put there (or adopted) is taken away again; one that the host
// had before a start that failed early stays.
void SpotWorker::removePrivateAddress()
{
    if (!m_addressInstalled)
        return;
    m_privateInterface.removeAddress(m_config.networkAddress);
    m_addressInstalled = false;
}

void SpotWorker::stopPrivateSide()
{
    // The wired kind has no service to stop.
    if (m_kind == DirectAccessPoint)
        m_wyndlink->stop();
    else if (m_kind == HostedNetwork)
        m_hostedNetwork->stop();
    else if (m_kind == AdHocNetwork)
        m_wifiConnect->disconnect();
    // The repeater's client connection on the public side is taken down as well.
    if (m_config.repeater)
        m_wifiConnect->disconnect();
}

// An access point or client connection that this run does not use never stops it.
void SpotWorker::accessPointState(int value, bool inUse)
{
    if (!inUse || state() == Stopped)
        return;
    // Reading 1 ends a waitUntilUp() wait; reading 3 ends the run. If a start is still waiting,
    // stop() only aborts that wait.
    if (value == 1)
        wake(StateWake);
    else if (value == 3)
        stop();
}

void SpotWorker::wyndlinkStateChanged(Wyndlink::State state)
{
    accessPointState(state, m_kind == DirectAccessPoint);
}

void SpotWorker::wifiHostedNetworkStateChanged(WiFiHostedNetwork::State state)
{
    accessPointState(state, m_kind == HostedNetwork);
}

void SpotWorker::wifiConnectStateChanged(WiFiConnect::State state)
{
    // WiFiConnect serves both the ad hoc private side and the repeater's client link.
    accessPointState(state, m_kind == AdHocNetwork || m_config.repeater);
}

void SpotWorker::wifiConnectNetworksChanged(NetworkInterface interface)
{
    // connectRepeater() retries its connect on NetworksWake, but only when the network was not
    // found and the change concerns the interface in use.
    if (m_wifiConnect->state() == WiFiConnect::NetworkNotFound
        && interface.index() == m_wifiConnect->interface().index())
        wake(NetworksWake);
}

void SpotWorker::wifiConnectInterfacesChanged()
{
    // Refreshes at once instead of waiting up to 5 s. This also restarts the refresh timer.
    refreshTimeout();
}

void SpotWorker::timeout()
{
    wake(TimeoutWake);
}

void SpotWorker::refreshTimeout()
{
    if (!m_uptime)
        return;
    const QList<NetworkInterface> filterable = NDISEngine::boundInterfaces();
    const QList<NetworkInterface> offered = InterfaceOffer::build(filterable, m_wifiConnect->interfaces());
    const bool direct = InterfaceOffer::hasDirectAdapter(filterable);
    if (direct != m_wyndlink->isAvailable())
        m_wyndlink->setAvailable(direct);
    // The copy is replaced under the mutex, and the signal is emitted after the lock is released.
    if (InterfaceOffer::differs(interfaces(), offered)) {
        {
            std::lock_guard<std::mutex> lock(m_interfacesMutex);
            m_interfaces = offered;
        }
        emit interfacesChanged();
    }
    m_refreshTimer->start();
    // There is no run to watch while stopped.
    if (state() != Stopped)
        supervise(filterable, offered);
}

// The private side is checked once this run knows it (for an access point: once it runs).
void SpotWorker::supervise(const QList<NetworkInterface> &filterable, const QList<NetworkInterface> &offered)
{
    // The hosted network is skipped here, and so is any private interface not yet known.
    // Refreshing against the bound list makes an interface that left it invalid.
    if (m_kind != HostedNetwork && m_privateKnown) {
        m_privateInterface.refresh(filterable);
        // Before Started only a vanished interface counts, since an ad hoc adapter runs only once
        // a peer has joined.
        if (!m_privateInterface.isValid() || (state() == Started && !isRunning(m_privateInterface))) {
            stop();
            return;
        }
    }
    if (state() != Started || !m_config.sharing)
        return;
    // Host addresses are re-sent on every pass because they can change during a run.
    if (m_config.mode == SharingConfig::Router)
        updateHostAddresses();
    m_publicInterface.refresh(offered);
    // The address compared is the one taken by internetUsable(), so a new public address also
    // triggers the rebuild.
    if (isRunning(m_publicInterface) && holdsAddress(m_publicInterface, m_publicAddress))
        return;
    restartInternetSharing();
}

void SpotWorker::restartInternetSharing()
{
    setState(Restarting);
    m_upnp->client()->stop();
    stopInternetSharing();
    // startInternetSharing() waits in the nested loop until the Internet is usable again. An abort
    // there makes it fail, which ends in stop().
    if (startInternetSharing())
        setState(Started);
    else
        stop();
    finishDeferredClose();
}
