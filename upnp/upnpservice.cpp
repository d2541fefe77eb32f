// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPService: the one object through which the system uses UPnP.
#include "upnp/upnpservice.h"

#include "upnp/httprequest.h"
#include "upnp/httpresponse.h"

UPnPService::UPnPService(ARPTable *users, NATService *translator, UpTime *clock, QObject *parent)
    : QObject(parent)
    , m_client(clock, this)
    , m_server(&m_client, users, translator, clock, this)
    , m_ssdp(this)
{
    // Registering these types lets Qt copy them as arguments of queued signal and slot
    // connections, which must name each argument type by the registered string; HttpResponse is
    // registered only as a pointer.
    qRegisterMetaType<UPnPService::Error>("UPnPService::Error");
    qRegisterMetaType<QHostAddress>("QHostAddress");
    qRegisterMetaType<HttpRequest>("HttpRequest");
    qRegisterMetaType<HttpResponse *>("HttpResponse*");
}

// The client goes first, so that no mirror is deleted upstream (a wait for the router)
// while the service is being destroyed.
UPnPService::~UPnPService()
{
    m_client.stop();
    stop();
}

void UPnPService::setTuning(const UPnPTuning &tuning)
{
    // Client and server take the same tuning, so both run their timers on the same length of
    // second.
    m_client.setTuning(tuning);
    m_server.setTuning(tuning);
}

bool UPnPService::start()
{
    // Clearing any earlier run first means a restart with new flags or addresses never keeps the
    // old relays, which would double every relayed signal.
    stop();
    m_running = true;
    if (m_flags & ClientFlag) {
        m_client.setLocalAddress(m_internetAddress);
        // On failure stop() resets m_running, so isRunning() is false again after start() returns
        // false.
        if (!m_client.start()) {
            stop();
            return false;
        }
        // Each relay is recorded so that stop() disconnects exactly these connections and no
        // others.
        relay(connect(&m_client, &UPnPClient::remoteAddressChanged, this, &UPnPService::remoteAddressChanged));
    }
    // With flags 0 nothing is started, yet start() returns true and isRunning() is true; entry
    // changes are then relayed from the client, matching what controlEntries() reads.
    if (!(m_flags & ServerFlag)) {
        relay(connect(&m_client, &UPnPClient::controlEntriesChanged, this, &UPnPService::controlEntriesChanged));
        return true;
    }
    if (!startServer()) {
        stop();
        return false;
    }
    // Emitted after every successful start that includes the server, whether or not the client
    // also runs.
    emit remoteAddressChanged();
    // With the server flag, entry changes come from the server's table, again matching
    // controlEntries().
    relay(connect(&m_server, &UPnPServer::controlEntriesChanged, this, &UPnPService::controlEntriesChanged));
    return true;
}

bool UPnPService::startServer()
{
    // The server is told the Internet-side address, while it listens on the private one.
    m_server.setInternetAddress(m_internetAddress);
    m_server.startTimers();
    // Port 0 lets the system choose; serverPort() then gives the chosen port for the responder's
    // advertisements.
    if (!m_server.listen(m_localAddress, 0))
        return false;
    m_ssdp.setAddress(m_localAddress);
    m_ssdp.setInterface(m_localInterface);
    m_ssdp.setPort(m_server.serverPort());
    return m_ssdp.start();
}

void UPnPService::stop()
{
    m_ssdp.stop();
    m_server.close();
    m_server.reset();
    m_client.stop();
    // Only the connections made by start() are dropped; other connections to this object's signals
    // stay.
    for (const QMetaObject::Connection &connection : qAsConst(m_relays))
        disconnect(connection);
    m_relays.clear();
    m_running = false;
}

QList<PortMappingEntry> UPnPService::controlEntries() const
{
    // This depends on the flags, not on m_running, so the table can be read while stopped.
    return (m_flags & ServerFlag) ? m_server.controlEntries() : m_client.controlEntries();
}

bool UPnPService::addPort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol, quint16 internalPort,
                          const QHostAddress &internalClient, bool enabled, const QString &description,
                          quint32 leaseDuration)
{
    // Code -1 remains when neither party can take the request: the service is stopped, or the
    // server flag is clear and the client is not connected.
    int code = -1;
    // With both flags set, the server takes the request and mirrors it upstream itself.
    if (m_running && (m_flags & ServerFlag))
        code = m_server.addPort(remoteHost, externalPort, protocol, internalPort, internalClient, enabled,
                                description, leaseDuration);
    else if (m_running && m_client.isConnected())
        code = m_client.addPort(remoteHost, externalPort, protocol, internalPort, internalClient, enabled,
                                description, leaseDuration);
    // UPnP uses 0 for success; any other code, -1 included, is reported through error().
    if (code == 0)
        return true;
    emit error(AddPortError, code);
    return false;
}

bool UPnPService::removePort(const QHostAddress &remoteHost, quint16 externalPort, quint8 protocol)
{
    int code = -1;
    if (m_running && (m_flags & ServerFlag))
        code = m_server.removePort(remoteHost, externalPort, protocol);
    else if (m_running && m_client.isConnected())
        code = m_client.removePort(remoteHost, externalPort, protocol);
    if (code == 0)
        return true;
    emit error(RemovePortError, code);
    return false;
}
