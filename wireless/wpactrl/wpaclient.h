// SPDX-License-Identifier: GPL-3.0-or-later
// WpaClient: the commands the WLAN layer sends to wpa_supplicant, as typed calls.
#pragma once

#include "wireless/wpactrl/ctrlreplies.h"
#include "wireless/wpactrl/ctrlsocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <optional>

// One client socket on an interface's socket, or on the global socket (optionally routed
// to one interface with the IFNAME= prefix). Each call sends one command and reads its
// reply; a call that gets no reply, or a reply of the wrong form, fails (false or no
// value). The same calls run against the real daemon and against the radio simulator.
class WpaClient
{
public:
    // The fields of INTERFACE_ADD, in the order the daemon reads them.
    struct InterfaceAdd {
        QByteArray name;
        QByteArray driver;
        QByteArray controlDirectory;
        bool create = false;       // make a new virtual interface of `type`
        QByteArray type;           // "ap" or "sta"
    };

    // `socketPath`: an interface's socket or the global socket. `routedTo`: an interface
    // name that global commands are routed to (empty: none).
    explicit WpaClient(const QString &socketPath, const QByteArray &routedTo = QByteArray());

    bool open(const QString &localDirectory = CtrlSocket::defaultLocalDirectory());
    bool isOpen() const { return m_socket.isOpen(); }
    QString socketPath() const { return m_path; }
    CtrlSocket &socket() { return m_socket; }

    // The reply to a command as given (with the routing prefix when set).
    std::optional<QByteArray> command(const QByteArray &text, int timeoutMs = 3000);

    bool ping();
    std::optional<QMap<QByteArray, QByteArray>> status();
    std::optional<int> addNetwork();
    bool setNetwork(int id, const QByteArray &field, const QByteArray &value);
    // The value as the daemon gives it (quoted, hex or "*" for secrets).
    std::optional<QByteArray> getNetwork(int id, const QByteArray &field);
    bool removeNetwork(int id);
    bool selectNetwork(int id);
    bool enableNetwork(int id);
    bool disconnect();
    bool reconnect();
    std::optional<QList<CtrlReplies::NetworkRow>> listNetworks();
    // True when a scan was started or one is running already.
    bool scan();
    std::optional<QList<CtrlReplies::ScanRow>> scanResults();
    std::optional<CtrlReplies::DriverFlags> driverFlags();

    // Global socket only.
    std::optional<QByteArrayList> interfaces();
    bool interfaceAdd(const InterfaceAdd &request);
    bool interfaceRemove(const QByteArray &name);
    bool terminate();

    static QByteArray interfaceAddCommand(const InterfaceAdd &request);

private:
    bool ok(const QByteArray &text);

    QString m_path;
    QByteArray m_prefix;
    CtrlSocket m_socket;
};
