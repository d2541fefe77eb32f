// SPDX-License-Identifier: GPL-3.0-or-later
// BackEnd: the one object the pages talk to; it owns the spot worker and its thread.
#include "app/backend.h"

#include "app/listrows.h"
#include "app/uptime.h"
#include "engine/arptable.h"
#include "platform/networkprivileges.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QHostAddress>
#include <QQmlEngine>
#include <qcustomplot.h>
#include <optional>

namespace {

// What one state of the worker makes of the facade's state and progress text; an empty
// optional leaves the value as it is.
struct Step {
    std::optional<BackEnd::State> state;
    std::optional<QString> text;
};

Step stepFor(SpotWorker::State state)
{
    switch (state) {
    case SpotWorker::Starting:
        return {BackEnd::Starting, QStringLiteral("Démarrage...")};
    case SpotWorker::ConfiguringSharing:
        return {{}, QStringLiteral("Configuration de la connexion de partage...")};
    case SpotWorker::SharingConfigured:
        return {{}, QStringLiteral("Connexion de partage configurée")};
    case SpotWorker::ConfiguringInternet:
        return {{}, QStringLiteral("Configuration de la connexion Internet")};
    case SpotWorker::InternetConfigured:
        return {{}, QStringLiteral("Connexion Internet configurée")};
    case SpotWorker::Started:
        return {BackEnd::Started, {}};
    case SpotWorker::Restarting:
        return {BackEnd::Starting, QStringLiteral("Redémarrage...")};
    case SpotWorker::Stopping:
        return {BackEnd::Stopping, {}};
    case SpotWorker::Stopped:
        return {BackEnd::Stopped, {}};
    }
    return {};
}

// The facade owns these objects; QML must never take them over.
void keepOwnership(std::initializer_list<QObject *> objects)
{
    for (QObject *object : objects)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

} // namespace

// Delegates with missingNetworkPrivileges as the check; startStop calls it before each start.
BackEnd::BackEnd(QObject *parent)
    : BackEnd(missingNetworkPrivileges, parent)
{
}

// The order of steps matters: the metatypes are registered before any queued error can carry them,
// the worker is initialised in its thread before connectWorkerObjects asks for its sub-objects,
// and the mirror follows the worker only after its signals are forwarded.
BackEnd::BackEnd(PrivilegeCheck privileges, QObject *parent)
    : SharingOptions(parent)
    , m_privileges(std::move(privileges))
    , m_worker(std::make_unique<SpotWorker>())
    , m_networkSettings(std::make_unique<NetworkSettings>())
    , m_update(std::make_unique<Update>())
    , m_graph(std::make_unique<TrafficGraph>())
    , m_interfaceModel(std::make_unique<VariantMapModel>())
    , m_wifiNetworkModel(std::make_unique<VariantMapModel>())
    , m_userModel(std::make_unique<VariantMapModel>())
    , m_portModel(std::make_unique<VariantMapModel>())
    , m_networkNameToolTip(std::make_unique<ToolTip>())
    , m_networkKeyToolTip(std::make_unique<ToolTip>())
    , m_mirror(std::make_unique<WorkerMirror>())
{
    // Both error enums cross threads in queued signals (to upnpServiceError and wifiConnectError),
    // and a queued connection needs its argument types registered.
    qRegisterMetaType<UPnPService::Error>("UPnPService::Error");
    qRegisterMetaType<WiFiConnect::Error>("WiFiConnect::Error");
    // The plot belongs to the graph, not directly to the facade; pinning CppOwnership keeps the
    // QML engine from deleting any of these objects, which their owners delete themselves.
    keepOwnership({m_networkSettings.get(), m_update.get(), m_graph->plot(), m_interfaceModel.get(),
                   m_wifiNetworkModel.get(), m_userModel.get(), m_portModel.get(), m_networkNameToolTip.get(),
                   m_networkKeyToolTip.get()});
    // Loaded once; every rebuild of the user rows in arpTableChanged is given this table.
    m_vendors.load();
    connect(m_graph.get(), &TrafficGraph::bytesTextChanged, this, &BackEnd::bytesTextChanged);
    // startWorker must come first: the worker's ARP table, UPnP service, uptime clock and Wi-Fi
    // client are read only after its init() has run.
    startWorker();
    connectWorkerObjects();
    connect(m_update.get(), &Update::proxyAuthenticationRequired, this, &BackEnd::proxyAuthenticationRequiredForward);
    // The forward is connected just above, so even this first check can reach the credentials
    // prompt.
    m_update->checkForUpdate();
    // Queued signals from the worker are delivered only once this thread's event loop runs, after
    // the constructor, so every model rebuild finds its role names set.
    m_interfaceModel->setRoleNames(ListRows::interfaceRoles());
    m_wifiNetworkModel->setRoleNames(ListRows::wifiNetworkRoles());
    m_userModel->setRoleNames(ListRows::userRoles());
    m_portModel->setRoleNames(ListRows::portRoles());
}

// A run still going (the event loop ended some other way than terminate()) is stopped
// first, so that the host gets back what the run changed.
BackEnd::~BackEnd()
{
    // Both calls block this thread until the worker's thread has run them, so the worker is
    // stopped and closed before its thread is told to quit.
    if (m_worker->state() != SpotWorker::Stopped)
        QMetaObject::invokeMethod(m_worker.get(), "stop", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(m_worker.get(), "close", Qt::BlockingQueuedConnection);
    // Joining here, in the body, means the thread has ended before any member, m_worker included,
    // is destroyed.
    m_workerThread.quit();
    m_workerThread.wait();
}

void BackEnd::startWorker()
{
    // Sender and receiver live in different threads once the worker moves, so these automatic
    // connections deliver queued into this thread.
    connect(m_worker.get(), &SpotWorker::stateChanged, this, &BackEnd::spotWorkerStateChanged);
    connect(m_worker.get(), &SpotWorker::newEvent, this, &BackEnd::spotWorkerNewEvent);
    connect(m_worker.get(), &SpotWorker::interfacesChanged, this, &BackEnd::spotWorkerInterfacesChanged);
    connect(m_worker.get(), &SpotWorker::error, this, &BackEnd::spotWorkerError);
    // From here on the worker is reached only through invokeMethod; the thread must be started
    // before the blocking init() call, since that call waits for the worker's event loop to run
    // it.
    m_worker->moveToThread(&m_workerThread);
    m_workerThread.setObjectName(QStringLiteral("spot worker"));
    m_workerThread.start();
    QMetaObject::invokeMethod(m_worker.get(), "init", Qt::BlockingQueuedConnection);
}

// The worker's objects exist from init() on; their signals reach this thread queued.
void BackEnd::connectWorkerObjects()
{
    // These objects live in the worker's thread, so the slots run here, queued, and read the
    // owners' guarded copies.
    connect(m_worker->arpTable(), &ARPTable::changed, this, &BackEnd::arpTableChanged);
    connect(m_worker->upnpService(), &UPnPService::error, this, &BackEnd::upnpServiceError);
    connect(m_worker->upTime(), &UpTime::changed, this, &BackEnd::upTimeChanged);
    connect(m_worker->wifiConnect(), &WiFiConnect::error, this, &BackEnd::wifiConnectError);
    connect(m_worker->wifiConnect(), &WiFiConnect::networksChanged, this, &BackEnd::wifiNetworksChanged);
    // The mirror's change signals become the facade's NOTIFY signals; upnpClientConnectedChanged
    // feeds the upnpClientStarted property.
    connect(m_mirror.get(), &WorkerMirror::upnpClientConnectedChanged, this, &BackEnd::upnpClientStartedChanged);
    connect(m_mirror.get(), &WorkerMirror::upnpClientServerNameChanged, this, &BackEnd::upnpClientServerNameChanged);
    connect(m_mirror.get(), &WorkerMirror::upnpClientRemoteAddressChanged, this,
            &BackEnd::upnpClientRemoteAddressChanged);
    connect(m_mirror.get(), &WorkerMirror::upnpServerRemoteAddressChanged, this,
            &BackEnd::upnpServerRemoteAddressChanged);
    connect(m_mirror.get(), &WorkerMirror::controlEntriesChanged, this, &BackEnd::upnpServiceControlEntriesChanged);
    connect(m_mirror.get(), &WorkerMirror::accessPointAvailableChanged, this, &BackEnd::accessPointAvailableChanged);
    // Called last, so no mirror change can be emitted before the forwards above exist.
    m_mirror->follow(m_worker.get());
}

bool BackEnd::accessPointAvailable() const
{
    // Either kind of access point being available is enough.
    return m_mirror->directAccessPointAvailable() || m_mirror->hostedNetworkAvailable();
}

QString BackEnd::missingPrivilegesText()
{
    return QStringLiteral("Tarnwick n'a pas les droits nécessaires pour modifier le réseau, le partage ne peut pas "
                          "démarrer. Lancez Tarnwick en tant que root, ou accordez à son programme les capacités "
                          "CAP_NET_ADMIN, CAP_NET_RAW, CAP_BPF et CAP_NET_BIND_SERVICE avec la commande setcap, "
                          "puis ajoutez votre utilisateur au groupe netdev.");
}

QString BackEnd::portErrorText(int code)
{
    // Only code 718 has its own reason: portErrorText(718) names the port as not allowed or in
    // use, while portErrorText(500) gives the generic network error.
    const QString reason = code == 718 ? QStringLiteral("Port non autorisé ou utilisé par un autre utilisateur")
                                       : QStringLiteral("Erreur réseau");
    return QStringLiteral("Impossible d'ajouter le port (erreur %1 : %2)").arg(code).arg(reason);
}

void BackEnd::setState(State state)
{
    // Needed because several worker states map to the same facade state, e.g. Starting then
    // Restarting both give Starting; the second emits nothing.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void BackEnd::setStartingText(const QString &text)
{
    // Same guard: Started, Stopping and Stopped keep the text, and repeated texts emit nothing.
    if (m_startingText == text)
        return;
    m_startingText = text;
    emit startingTextChanged();
}

// Emitted every time: the window replays its banner on each emission.
void BackEnd::showError(const QString &text)
{
    // Unlike setState and setStartingText there is no equality check, so the same text twice shows
    // the banner twice.
    m_error = text;
    emit errorChanged();
}

void BackEnd::startStop()
{
    // Any state other than Stopped, Starting and Stopping included, makes the button a stop
    // request.
    if (m_worker->state() != SpotWorker::Stopped) {
        QMetaObject::invokeMethod(m_worker.get(), "stop", Qt::QueuedConnection);
        return;
    }
    // Checked only on the way to a start: a non-empty list of missing privileges shows the banner,
    // and the worker is never asked to start.
    if (!m_privileges().isEmpty()) {
        showError(missingPrivilegesText());
        return;
    }
    // Returns at once; the run's progress comes back through spotWorkerStateChanged.
    QMetaObject::invokeMethod(m_worker.get(), "start", Qt::QueuedConnection);
}

void BackEnd::terminate()
{
    // Quits at once when nothing runs; otherwise m_quitRequested makes spotWorkerStateChanged call
    // terminate() again on Stopped, which then takes this branch.
    if (m_worker->state() == SpotWorker::Stopped) {
        QCoreApplication::quit();
        return;
    }
    m_quitRequested = true;
    // The worker is not Stopped here, so startStop only queues a stop and never reaches the
    // privilege check.
    startStop();
}

void BackEnd::scanWifiNetworks()
{
    // The interface is looked up here and captured by value, so the lambda carries a copy into the
    // Wi-Fi client's thread; results return through networksChanged.
    const NetworkInterface interface = NetworkInterface::findByName(
        wifiRepeaterNetworkInterfaceName(),
        NetworkInterface::interfaces(NetworkInterface::EthernetAndWireless));
    WiFiConnect *wifiConnect = m_worker->wifiConnect();
    QMetaObject::invokeMethod(wifiConnect, [wifiConnect, interface] { wifiConnect->scan(interface); },
                              Qt::QueuedConnection);
}

void BackEnd::addPort(const QString &address, const QString &description, ushort internalPort, ushort externalPort,
                      const QString &protocol)
{
    // Outside a Started run the request is dropped without a message.
    if (!workerStarted())
        return;
    // Only the exact text "TCP" gives 1; anything else, "tcp" or "UDP" alike, gives 2.
    const quint8 protocolNumber = protocol == QLatin1String("TCP") ? 1 : 2;
    UPnPService *service = m_worker->upnpService();
    // An address that does not parse gives a null QHostAddress, which is passed on as the client.
    const QHostAddress client(address);
    // [=] copies the client, description, ports and protocol into the lambda, which runs later in
    // the service's thread after this call has returned.
    QMetaObject::invokeMethod(service, [=] {
        service->addPort(QHostAddress(), externalPort, protocolNumber, internalPort, client, true, description, 0);
    }, Qt::QueuedConnection);
}

PortMappingEntry BackEnd::removalTarget(const QList<PortMappingEntry> &entries, int index)
{
    // E.g. with three entries, index 3 or -1 falls through to the empty target.
    if (index >= 0 && index < entries.size())
        return entries.at(index);
    // The remote host stays a default-constructed, null address.
    PortMappingEntry none;
    none.externalPort = 0;
    none.protocol = 0;
    return none;
}

// The row is one of the list the user sees: the copy the port model was built from.
void BackEnd::deletePort(int index)
{
    // The mirror's copy is the list upnpServiceControlEntriesChanged built the port model from, so
    // a row index picks that row's mapping.
    const PortMappingEntry target = removalTarget(m_mirror->controlEntries(), index);
    UPnPService *service = m_worker->upnpService();
    QMetaObject::invokeMethod(service, [service, target] {
        service->removePort(target.remoteHost, target.externalPort, target.protocol);
    }, Qt::QueuedConnection);
}

void BackEnd::exitEventLoop(int code)
{
    // Resumes proxyAuthenticationRequiredForward, whose exec() returns this code.
    m_eventLoop.exit(code);
}

void BackEnd::spotWorkerStateChanged(SpotWorker::State state)
{
    // The text is applied before the state, so a page reacting to stateChanged already reads the
    // new progress text.
    const Step step = stepFor(state);
    if (step.text)
        setStartingText(*step.text);
    if (step.state)
        setState(*step.state);
    // Each Started restarts the traffic graph from the uptime clock's current seconds and
    // snapshot.
    if (state == SpotWorker::Started) {
        const UpTime *clock = m_worker->upTime();
        m_graph->reset(clock->seconds(), workerStarted(), clock->snapshot());
    }
    // Completes a terminate() that first had to stop a run.
    if (state == SpotWorker::Stopped && m_quitRequested)
        terminate();
}

void BackEnd::spotWorkerNewEvent(SpotWorker::Event event)
{
    // Only these two events change the progress text; every other event is ignored.
    if (event == SpotWorker::WaitingForUsers)
        setStartingText(QStringLiteral("En attente d'utilisateurs..."));
    else if (event == SpotWorker::NoInternet)
        setStartingText(QStringLiteral("Aucune connexion à Internet..."));
}

void BackEnd::spotWorkerInterfacesChanged()
{
    const QList<NetworkInterface> interfaces = m_worker->interfaces();
    QStringList adhoc;
    // Each interface the Wi-Fi client reports as ad hoc is listed by name for the rows.
    for (const NetworkInterface &interface : interfaces)
        if (m_worker->wifiConnect()->isAdhoc(interface))
            adhoc.append(interface.name());
    // The rows are rebuilt whole; the NOTIFY fires although the model pointer is unchanged.
    m_interfaceModel->setRows(ListRows::interfaceRows(interfaces, adhoc));
    emit networkInterfaceModelChanged();
}

// Neither the worker's errors nor the Wi-Fi client's become texts: the states tell the story.
void BackEnd::spotWorkerError(SpotWorker::Error)
{
}

void BackEnd::wifiConnectError(WiFiConnect::Error, uint)
{
}

void BackEnd::arpTableChanged()
{
    // Rebuilt from a copy of the user table, with the vendor table loaded in the constructor.
    m_userModel->setRows(ListRows::userRows(m_worker->arpTable()->users(), m_vendors));
    emit userModelChanged();
}

void BackEnd::upnpServiceControlEntriesChanged()
{
    // The same mirror copy that deletePort indexes into.
    m_portModel->setRows(ListRows::portRows(m_mirror->controlEntries()));
    emit portModelChanged();
}

void BackEnd::upnpServiceError(UPnPService::Error error, int code)
{
    // Only AddPortError becomes a banner; every other UPnP error is ignored.
    if (error == UPnPService::AddPortError)
        showError(portErrorText(code));
}

void BackEnd::upTimeChanged(uint seconds)
{
    // Runs on each uptime tick; the graph receives whether the worker is Started along with the
    // clock's snapshot.
    m_graph->sample(seconds, workerStarted(), m_worker->upTime()->snapshot());
}

void BackEnd::wifiNetworksChanged(NetworkInterface interface)
{
    // Only scans of the repeater's interface fill the list; results for other interfaces are
    // dropped.
    if (interface.name() != wifiRepeaterNetworkInterfaceName())
        return;
    const WirelessNetworkTable table = m_worker->wifiConnect()->networks(interface.name());
    m_wifiNetworkModel->setRows(ListRows::wifiNetworkRows(table.values()));
    emit wifiNetworkModelChanged();
}

void BackEnd::proxyAuthenticationRequiredForward(const QNetworkProxy &, QAuthenticator *authenticator)
{
    // The page prompts on this signal while exec() runs a nested event loop here; the
    // authenticator stays valid because this slot has not yet returned to its emitter.
    emit proxyAuthenticationRequired();
    // Any nonzero code from exitEventLoop cancels, leaving the authenticator untouched.
    if (m_eventLoop.exec() != 0)
        return;
    // The credentials are read only after the prompt ends, so values entered during it are the
    // ones used.
    authenticator->setUser(m_networkSettings->proxyUsername());
    authenticator->setPassword(m_networkSettings->proxyPassword());
}
