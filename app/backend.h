// SPDX-License-Identifier: GPL-3.0-or-later
// BackEnd: the one object the pages talk to; it owns the spot worker and its thread.
#pragma once

#include "app/networksettings.h"
#include "app/sharingoptions.h"
#include "app/tooltip.h"
#include "app/trafficgraph.h"
#include "app/variantmapmodel.h"
#include "app/vendortable.h"
#include "app/workermirror.h"
#include "server/update.h"
#include "spot/spotworker.h"
#include "upnp/upnpservice.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QThread>
#include <functional>
#include <memory>

class QAuthenticator;
class QCustomPlot;

// How this works: the constructor creates the SpotWorker, moves it to a thread of its own
// and runs its init() there as a blocking queued call; the destructor runs close() the same
// way and joins the thread. In between the facade reaches the worker side only through
// queued calls (start, stop, addPort, removePort, scan) and copies:
// - taken from the UI thread where the owner guards them (the worker's state and interface
//   list, the user table, the uptime counter, the Wi-Fi client connection's tables);
// - taken in the worker's thread at each change and handed over (WorkerMirror: the UPnP
//   client and server values, the port mappings, the access points' availability).
// The worker side reaches the facade only through queued signals.
//
// The facade's state follows the worker's (Starting, Started, Stopping, Stopped) and the
// start sequence's steps become French progress texts; the four lists are rebuilt whole
// from copies whenever their source reports a change; every even second of a run draws the
// traffic graph. The only error texts are a refused port and, before a start, missing
// network privileges.
class BackEnd : public SharingOptions
{
    Q_OBJECT
    Q_PROPERTY(NetworkSettings *networkSettings READ networkSettings CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(Update *update READ update CONSTANT)
    Q_PROPERTY(QCustomPlot *customPlot READ customPlot CONSTANT)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY bytesTextChanged)
    Q_PROPERTY(QString startingText READ startingText NOTIFY startingTextChanged)
    Q_PROPERTY(bool upnpClientStarted READ upnpClientStarted NOTIFY upnpClientStartedChanged)
    Q_PROPERTY(QString upnpClientRemoteAddress READ upnpClientRemoteAddress NOTIFY upnpClientRemoteAddressChanged)
    Q_PROPERTY(QString upnpClientServerName READ upnpClientServerName NOTIFY upnpClientServerNameChanged)
    Q_PROPERTY(QString upnpServerRemoteAddress READ upnpServerRemoteAddress NOTIFY upnpServerRemoteAddressChanged)
    Q_PROPERTY(bool accessPointAvailable READ accessPointAvailable NOTIFY accessPointAvailableChanged)
    Q_PROPERTY(VariantMapModel *networkInterfaceModel READ networkInterfaceModel NOTIFY networkInterfaceModelChanged)
    Q_PROPERTY(VariantMapModel *wifiNetworkModel READ wifiNetworkModel NOTIFY wifiNetworkModelChanged)
    Q_PROPERTY(VariantMapModel *userModel READ userModel NOTIFY userModelChanged)
    Q_PROPERTY(VariantMapModel *portModel READ portModel NOTIFY portModelChanged)
    Q_PROPERTY(ToolTip *networkNameToolTip READ networkNameToolTip CONSTANT)
    Q_PROPERTY(ToolTip *networkKeyToolTip READ networkKeyToolTip CONSTANT)

public:
    enum State { Starting = 0, Started = 1, Stopping = 2, Stopped = 3 };
    Q_ENUM(State)

    // The names of the network privileges this process lacks; empty when it has them all.
    using PrivilegeCheck = std::function<QStringList()>;

    // Checks the process's own privileges before each start.
    explicit BackEnd(QObject *parent = nullptr);
    BackEnd(PrivilegeCheck privileges, QObject *parent = nullptr);
    ~BackEnd() override;

    NetworkSettings *networkSettings() const { return m_networkSettings.get(); }
    State state() const { return m_state; }
    QString error() const { return m_error; }
    Update *update() const { return m_update.get(); }
    QCustomPlot *customPlot() const { return m_graph->plot(); }
    QString bytesText() const { return m_graph->bytesText(); }
    QString startingText() const { return m_startingText; }
    bool upnpClientStarted() const { return m_mirror->upnpClientConnected(); }
    QString upnpClientRemoteAddress() const { return m_mirror->upnpClientRemoteAddress(); }
    QString upnpClientServerName() const { return m_mirror->upnpClientServerName(); }
    QString upnpServerRemoteAddress() const { return m_mirror->upnpServerRemoteAddress(); }
    bool accessPointAvailable() const;
    VariantMapModel *networkInterfaceModel() const { return m_interfaceModel.get(); }
    VariantMapModel *wifiNetworkModel() const { return m_wifiNetworkModel.get(); }
    VariantMapModel *userModel() const { return m_userModel.get(); }
    VariantMapModel *portModel() const { return m_portModel.get(); }
    ToolTip *networkNameToolTip() const { return m_networkNameToolTip.get(); }
    ToolTip *networkKeyToolTip() const { return m_networkKeyToolTip.get(); }

    // The worker, for tests and tools that watch or drive its objects. It lives in its own
    // thread: only its thread-safe readers may be called from here.
    SpotWorker *spotWorker() const { return m_worker.get(); }

    // The error banner's text when the process cannot change the network: what is missing
    // and how to grant it (as the README says).
    static QString missingPrivilegesText();
    // The banner's text for a refused port: `code` 718, any other code.
    static QString portErrorText(int code);
    // What deletePort(index) asks to remove: that row's mapping (remote host, external port,
    // protocol), or port 0 with protocol 0 on the null address for a row that does not exist.
    static PortMappingEntry removalTarget(const QList<PortMappingEntry> &entries, int index);

public slots:
    void startStop();
    void scanWifiNetworks();
    void addPort(const QString &address, const QString &description, ushort internalPort, ushort externalPort,
                 const QString &protocol);
    void deletePort(int index);
    // Ends the credentials prompt: 0 to use the stored credentials, any other code to cancel.
    void exitEventLoop(int code);
    // Quits, after stopping sharing when it runs.
    void terminate();

signals:
    void instanceStarted();
    void proxyAuthenticationRequired();
    void stateChanged();
    void errorChanged();
    void bytesTextChanged();
    void startingTextChanged();
    void upnpClientStartedChanged();
    void upnpClientRemoteAddressChanged();
    void upnpClientServerNameChanged();
    void upnpServerRemoteAddressChanged();
    void accessPointAvailableChanged();
    void networkInterfaceModelChanged();
    void wifiNetworkModelChanged();
    void userModelChanged();
    void portModelChanged();

private slots:
    void spotWorkerStateChanged(SpotWorker::State state);
    void spotWorkerNewEvent(SpotWorker::Event event);
    void spotWorkerInterfacesChanged();
    void spotWorkerError(SpotWorker::Error error);
    void arpTableChanged();
    void upnpServiceControlEntriesChanged();
    void upnpServiceError(UPnPService::Error error, int code);
    void upTimeChanged(uint seconds);
    void wifiConnectError(WiFiConnect::Error error, uint code);
    void wifiNetworksChanged(NetworkInterface interface);
    void proxyAuthenticationRequiredForward(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    void startWorker();
    void connectWorkerObjects();
    void setState(State state);
    void setStartingText(const QString &text);
    void showError(const QString &text);
    bool workerStarted() const { return m_worker->state() == SpotWorker::Started; }

    PrivilegeCheck m_privileges;
    QEventLoop m_eventLoop;
    std::unique_ptr<SpotWorker> m_worker;
    QThread m_workerThread;
    bool m_quitRequested = false;
    State m_state = Stopped;
    VendorTable m_vendors;
    std::unique_ptr<NetworkSettings> m_networkSettings;
    QString m_error;
    std::unique_ptr<Update> m_update;
    std::unique_ptr<TrafficGraph> m_graph;
    QString m_startingText;
    std::unique_ptr<VariantMapModel> m_interfaceModel;
    std::unique_ptr<VariantMapModel> m_wifiNetworkModel;
    std::unique_ptr<VariantMapModel> m_userModel;
    std::unique_ptr<VariantMapModel> m_portModel;
    std::unique_ptr<ToolTip> m_networkNameToolTip;
    std::unique_ptr<ToolTip> m_networkKeyToolTip;
    std::unique_ptr<WorkerMirror> m_mirror;
};
