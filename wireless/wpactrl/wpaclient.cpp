// SPDX-License-Identifier: GPL-3.0-or-later
// WpaClient: typed commands over one control socket.
#include "wireless/wpactrl/wpaclient.h"

#include "wireless/wpactrl/ctrlprotocol.h"

namespace {

// Produces, for example, "REMOVE_NETWORK 3".
QByteArray withId(const char *command, int id)
{
    return QByteArray(command) + ' ' + QByteArray::number(id);
}

} // namespace

// With routedTo "wlan0" the prefix is "IFNAME=wlan0 ", for use on the global socket; an empty name
// sends commands unchanged. The constructor does not connect.
WpaClient::WpaClient(const QString &socketPath, const QByteArray &routedTo)
    : m_path(socketPath)
    , m_prefix(routedTo.isEmpty() ? QByteArray() : CtrlProtocol::kInterfacePrefix + routedTo + ' ')
{
}

// Must succeed before any command; until then request() finds no fd and each command returns no
// value.
bool WpaClient::open(const QString &localDirectory)
{
    return m_socket.open(m_path, localDirectory);
}

std::optional<QByteArray> WpaClient::command(const QByteArray &text, int timeoutMs)
{
    // Every command issued through this class gets the routing prefix; attach() and detach() on
    // the socket itself do not.
    return m_socket.request(m_prefix + text, timeoutMs);
}

bool WpaClient::ok(const QByteArray &text)
{
    // Uses the default request timeout; only a plain "OK" counts as success.
    const std::optional<QByteArray> reply = command(text);
    return reply && CtrlReplies::isOk(*reply);
}

bool WpaClient::ping()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kPing);
    return reply && CtrlReplies::isPong(*reply);
}

std::optional<QMap<QByteArray, QByteArray>> WpaClient::status()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kStatus);
    // FAIL and UNKNOWN COMMAND replies are rejected here; any other reply must also contain
    // wpa_state to be taken as a STATUS reply.
    if (!reply || CtrlReplies::isFailure(*reply) || CtrlReplies::isUnknownCommand(*reply))
        return std::nullopt;
    const QMap<QByteArray, QByteArray> values = CtrlReplies::keyValues(*reply);
    if (!values.contains(CtrlProtocol::kStateKey))
        return std::nullopt;
    return values;
}

std::optional<int> WpaClient::addNetwork()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kAddNetwork);
    // A "FAIL" reply parses as no number, so it gives no id.
    return reply ? CtrlReplies::networkId(*reply) : std::nullopt;
}

bool WpaClient::setNetwork(int id, const QByteArray &field, const QByteArray &value)
{
    // The value is sent exactly as given, so the caller must pass it in configuration form, for
    // example SsidText::toHexValue() for an ssid.
    return ok(withId(CtrlProtocol::kSetNetwork, id) + ' ' + field + ' ' + value);
}

std::optional<QByteArray> WpaClient::getNetwork(int id, const QByteArray &field)
{
    const std::optional<QByteArray> reply = command(withId(CtrlProtocol::kGetNetwork, id) + ' ' + field);
    if (!reply || CtrlReplies::isFailure(*reply) || CtrlReplies::isUnknownCommand(*reply))
        return std::nullopt;
    // The value comes back in configuration form (quoted or hex for an ssid);
    // SsidText::fromConfigValue() turns it into bytes.
    return CtrlReplies::trimmed(*reply);
}

bool WpaClient::removeNetwork(int id)
{
    return ok(withId(CtrlProtocol::kRemoveNetwork, id));
}

bool WpaClient::selectNetwork(int id)
{
    return ok(withId(CtrlProtocol::kSelectNetwork, id));
}

bool WpaClient::enableNetwork(int id)
{
    return ok(withId(CtrlProtocol::kEnableNetwork, id));
}

bool WpaClient::disconnect()
{
    return ok(CtrlProtocol::kDisconnect);
}

bool WpaClient::reconnect()
{
    return ok(CtrlProtocol::kReconnect);
}

std::optional<QList<CtrlReplies::NetworkRow>> WpaClient::listNetworks()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kListNetworks);
    return reply ? CtrlReplies::networkList(*reply) : std::nullopt;
}

bool WpaClient::scan()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kScan);
    // FAIL-BUSY is treated as success as well as OK.
    return reply && (CtrlReplies::isOk(*reply) || CtrlReplies::trimmed(*reply) == CtrlProtocol::kFailBusy);
}

std::optional<QList<CtrlReplies::ScanRow>> WpaClient::scanResults()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kScanResults);
    return reply ? CtrlReplies::scanResults(*reply) : std::nullopt;
}

std::optional<CtrlReplies::DriverFlags> WpaClient::driverFlags()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kDriverFlags);
    return reply ? CtrlReplies::driverFlags(*reply) : std::nullopt;
}

std::optional<QByteArrayList> WpaClient::interfaces()
{
    const std::optional<QByteArray> reply = command(CtrlProtocol::kInterfaces);
    // The failure check comes first, because lines() would otherwise return "FAIL" as an interface
    // name.
    if (!reply || CtrlReplies::isFailure(*reply) || CtrlReplies::isUnknownCommand(*reply))
        return std::nullopt;
    return CtrlReplies::lines(*reply);
}

QByteArray WpaClient::interfaceAddCommand(const InterfaceAdd &request)
{
    // The configuration file field is always left empty. Without create, this gives "INTERFACE_ADD
    // wlan1\t\tnl80211\t<dir>".
    QByteArrayList fields{request.name, QByteArray(), request.driver, request.controlDirectory};
    if (request.create)
        fields << QByteArray() << QByteArray() << CtrlProtocol::kCreateField << request.type;
    return QByteArray(CtrlProtocol::kInterfaceAdd) + ' ' + fields.join('\t');
}

bool WpaClient::interfaceAdd(const InterfaceAdd &request)
{
    return ok(interfaceAddCommand(request));
}

bool WpaClient::interfaceRemove(const QByteArray &name)
{
    // Sends "INTERFACE_REMOVE <name>"; only an OK reply counts as success.
    return ok(QByteArray(CtrlProtocol::kInterfaceRemove) + ' ' + name);
}

bool WpaClient::terminate()
{
    // True only if the daemon answered OK.
    return ok(CtrlProtocol::kTerminate);
}
