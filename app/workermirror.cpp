// SPDX-License-Identifier: GPL-3.0-or-later
// WorkerMirror: copies of the worker side's UPnP and access point values, for the user interface thread.
#include "app/workermirror.h"

#include "spot/spotworker.h"
#include "upnp/upnpservice.h"

#include <QHostAddress>

namespace {

// The null address reads as empty text.
QString addressText(const QHostAddress &address)
{
    // A null address would otherwise print as text instead of reading as empty.
    return address.isNull() ? QString() : address.toString();
}

} // namespace

WorkerMirror::WorkerMirror(QObject *parent)
    : QObject(parent)
{
}

template <typename Apply>
void WorkerMirror::post(Apply apply)
{
    // Queued to this object, so the lambda runs in the mirror's thread, where the setters store
    // values and emit; the values it carries were read in the worker's thread.
    QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

void WorkerMirror::follow(SpotWorker *worker)
{
    // Blocks until connectInWorkerThread() has run in the worker's thread; a blocking queued call
    // made from that same thread would deadlock.
    QMetaObject::invokeMethod(worker, [this, worker] { connectInWorkerThread(worker); },
                              Qt::BlockingQueuedConnection);
}

// Runs in the worker's thread while the mirror's thread waits for it, so the first copies
// may be stored directly.
void WorkerMirror::connectInWorkerThread(SpotWorker *worker)
{
    UPnPService *service = worker->upnpService();
    UPnPClient *client = service->client();
    UPnPServer *server = service->server();

    // The sender is the context, so each handler runs in the worker's thread, reads the new value
    // there and posts a copy.
    connect(client, &UPnPClient::statusChanged, client, [this, client] {
        post([this, connected = client->isConnected()] { setClientConnected(connected); });
    });
    connect(client, &UPnPClient::remoteAddressChanged, client, [this, client] {
        post([this, address = addressText(client->remoteAddress())] { setClientRemoteAddress(address); });
    });
    connect(client, &UPnPClient::serverNameChanged, client, [this, client] {
        post([this, name = client->serverName()] { setClientServerName(name); });
    });
    // A change of the service's address refreshes both the upstream and the local address in one
    // posted step.
    connect(service, &UPnPService::remoteAddressChanged, service, [this, client, server] {
        post([this, upstream = addressText(client->remoteAddress()), local = addressText(server->internetAddress())] {
            setClientRemoteAddress(upstream);
            setServerRemoteAddress(local);
        });
    });
    connect(service, &UPnPService::controlEntriesChanged, service, [this, service] {
        post([this, entries = service->controlEntries()] {
            m_controlEntries = entries;
            emit controlEntriesChanged();
        });
    });
    // Both access points emit the same accessPointAvailableChanged, each updating only its own
    // flag.
    connect(worker->wyndlink(), &Wyndlink::availableChanged, worker->wyndlink(), [this](bool available) {
        post([this, available] {
            m_directAvailable = available;
            emit accessPointAvailableChanged();
        });
    });
    connect(worker->wifiHostedNetwork(), &WiFiHostedNetwork::availableChanged, worker->wifiHostedNetwork(),
            [this](bool available) {
                post([this, available] {
                    m_hostedAvailable = available;
                    emit accessPointAvailableChanged();
                });
            });

    // Connections are made first, then the values are read: any later change is posted and runs
    // only after this call returns. These direct stores emit nothing.
    m_clientConnected = client->isConnected();
    m_clientRemoteAddress = addressText(client->remoteAddress());
    m_clientServerName = client->serverName();
    m_serverRemoteAddress = addressText(server->internetAddress());
    m_controlEntries = service->controlEntries();
    m_directAvailable = worker->wyndlink()->isAvailable();
    m_hostedAvailable = worker->wifiHostedNetwork()->isAvailable();
}

// Posted updates go through these setters, which store and emit only on a real change.
void WorkerMirror::setClientConnected(bool connected)
{
    if (m_clientConnected == connected)
        return;
    m_clientConnected = connected;
    emit upnpClientConnectedChanged();
}

void WorkerMirror::setClientRemoteAddress(const QString &address)
{
    if (m_clientRemoteAddress == address)
        return;
    m_clientRemoteAddress = address;
    emit upnpClientRemoteAddressChanged();
}

void WorkerMirror::setClientServerName(const QString &name)
{
    if (m_clientServerName == name)
        return;
    m_clientServerName = name;
    emit upnpClientServerNameChanged();
}

void WorkerMirror::setServerRemoteAddress(const QString &address)
{
    if (m_serverRemoteAddress == address)
        return;
    m_serverRemoteAddress = address;
    emit upnpServerRemoteAddressChanged();
}
