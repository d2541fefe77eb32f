// SPDX-License-Identifier: GPL-3.0-or-later
// SimDaemon: the global commands and the interfaces of one simulated daemon.
#include "tests/radiosim/simdaemon.h"

#include "tests/radiosim/air.h"
#include "tests/radiosim/controlserver.h"
#include "tests/radiosim/netcommands.h"
#include "wireless/wpactrl/ctrlprotocol.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QByteArray kOk = "OK\n";
const QByteArray kFail = "FAIL\n";

} // namespace

SimDaemon::SimDaemon(const Config &config, Air *air, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_air(air)
{
}

SimDaemon::~SimDaemon()
{
    stop();
}

bool SimDaemon::start()
{
    // The directory is removed in stop() only when it was made here.
    if (!QDir(m_config.controlDirectory).exists()) {
        if (!QDir().mkpath(m_config.controlDirectory))
            return false;
        m_madeDirectory = true;
        ::chmod(QFile::encodeName(m_config.controlDirectory).constData(), 0770);
    }
    // Without a global socket, the daemon answers only on per-interface sockets, and starting
    // still succeeds.
    if (m_config.globalSocket.isEmpty())
        return true;
    // The handler captures this, and m_global is reset in stop() before the daemon is gone.
    m_global = std::make_unique<ControlServer>([this](const QByteArray &command) { return handleGlobal(command); });
    return m_global->listen(m_config.globalSocket);
}

void SimDaemon::stop()
{
    while (!m_interfaces.empty())
        forget(m_interfaces.front()->name(), !m_interfaces.front()->config().port.isEmpty());
    m_global.reset();
    if (m_madeDirectory)
        QDir().rmdir(m_config.controlDirectory);
    m_madeDirectory = false;
}

void SimDaemon::globalEvent(const QByteArray &interfaceName, const QByteArray &message)
{
    if (m_global)
        m_global->sendEvent(CtrlProtocol::kInterfacePrefix + interfaceName + ' ' + message);
}

SimInterface *SimDaemon::find(const QByteArray &ifname) const
{
    for (const auto &interface : m_interfaces)
        if (interface->name() == ifname)
            return interface.get();
    return nullptr;
}

SimInterface *SimDaemon::manage(const SimInterface::Config &config, const QString &controlDirectory)
{
    auto interface = std::make_unique<SimInterface>(
        config, m_air, [this](const QByteArray &name, const QByteArray &message) { globalEvent(name, message); });
    // An empty directory means the interface has no socket of its own; a failed listen discards
    // the new interface.
    if (!controlDirectory.isEmpty() && !interface->listen(controlDirectory))
        return nullptr;
    interface->scanQuietly();
    // The newest interface goes first, so INTERFACES lists newest first, while globalStatus and
    // interfaceAdd walk backwards to reach the oldest first.
    m_interfaces.insert(m_interfaces.begin(), std::move(interface));
    return m_interfaces.front().get();
}

bool SimDaemon::addRadio(const QByteArray &ifname, const QByteArray &mac, bool accessPoint, bool adHoc, bool p2p)
{
    if (find(ifname))
        return false;
    SimInterface::Config config;
    config.name = ifname;
    config.mac = mac.toLower();
    config.hostsAccessPoints = accessPoint; // the access point itself runs on a virtual interface
    config.adHoc = adHoc;
    config.p2pCapable = p2p;
    // The adapter is made in the daemon's namespace, and an empty port means it could not be made.
    config.port = m_air->addAdapter(m_config.netns, QString::fromLatin1(ifname), config.mac);
    if (config.port.isEmpty())
        return false;
    const SimInterface *radio = manage(config, m_config.controlDirectory);
    // A P2P-capable radio also needs its P2P device for the add to succeed.
    return radio && (!p2p || addP2pDevice(*radio));
}

void SimDaemon::forget(const QByteArray &name, bool deleteAdapter)
{
    for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
        if ((*it)->name() != name)
            continue;
        // The interface leaves the list before shutdown() runs, so find() no longer returns it
        // during shutdown.
        std::unique_ptr<SimInterface> gone = std::move(*it);
        m_interfaces.erase(it);
        gone->shutdown();
        if (deleteAdapter && !gone->config().port.isEmpty())
            m_air->removeAdapter(gone->config().port);
        // Only the first interface with that name is forgotten.
        return;
    }
}

bool SimDaemon::removeRadio(const QByteArray &ifname)
{
    if (!find(ifname))
        return false;
    // An active P2P group on the radio's device is ended before any interface goes.
    if (SimInterface *device = deviceOf(ifname))
        if (SimInterface *group = groupOf(device))
            endGroup(group, CtrlProtocol::kP2pReasonUnavailable);
    // Names are collected first, because forget() erases from m_interfaces and would break this
    // iteration.
    QByteArrayList children;
    for (const auto &interface : m_interfaces)
        if (interface->config().parent == ifname)
            children << interface->name();
    for (const QByteArray &child : children)
        forget(child, true);
    forget(ifname, true);
    return true;
}

QByteArray SimDaemon::newMac(const QByteArray &parentMac, quint8 salt) const
{
    QByteArray bytes = QByteArray::fromHex(QByteArray(parentMac).replace(':', ""));
    if (bytes.size() != 6)
        return QByteArray();
    // Setting bit 0x02 marks the address as locally administered, and the salt flips bits of the
    // last octet. With salt 1, 00:11:22:33:44:55 becomes 02:11:22:33:44:54.
    bytes[0] = char(bytes.at(0) | 0x02);
    bytes[5] = char(bytes.at(5) ^ salt);
    return bytes.toHex(':');
}

QByteArray SimDaemon::handleGlobal(const QByteArray &command)
{
    if (command.startsWith(CtrlProtocol::kInterfacePrefix)) {
        const int space = command.indexOf(' ');
        // sizeof counts the prefix array's terminating zero, hence the minus one. For the prefix
        // followed by "wlan0 STATUS", the name is "wlan0" and the routed command is "STATUS".
        const QByteArray name = command.mid(int(sizeof CtrlProtocol::kInterfacePrefix) - 1,
                                            space - int(sizeof CtrlProtocol::kInterfacePrefix) + 1);
        // Without a space there is no routed command, so the answer is the no-interface failure.
        SimInterface *interface = space > 0 ? find(name) : nullptr;
        if (!interface)
            return QByteArray(CtrlProtocol::kFailNoInterface) + '\n';
        const QByteArray routed = command.mid(space + 1);
        // Monitors belong to each interface's ControlServer, which handles ATTACH and DETACH
        // itself, so through the global socket they are unknown.
        if (routed == CtrlProtocol::kAttach || routed == CtrlProtocol::kDetach)
            return "UNKNOWN COMMAND\n";
        return interface->handle(routed);
    }
    const int space = command.indexOf(' ');
    const QByteArray verb = space < 0 ? command : command.left(space);
    const QByteArray arguments = space < 0 ? QByteArray() : command.mid(space + 1);
    // PING, STATUS and INTERFACES match only as whole commands, while the add and remove verbs
    // need arguments after a space.
    if (command == CtrlProtocol::kPing)
        return "PONG\n";
    if (command == CtrlProtocol::kStatus)
        return globalStatus();
    if (command == CtrlProtocol::kInterfaces) {
        QByteArray text;
        for (const auto &interface : m_interfaces)
            text += interface->name() + '\n';
        return text;
    }
    if (verb == CtrlProtocol::kInterfaceAdd && space > 0)
        return interfaceAdd(arguments);
    if (verb == CtrlProtocol::kInterfaceRemove && space > 0)
        return interfaceRemove(arguments);
    if (command == CtrlProtocol::kTerminate) {
        // The daemon ends; the radios stay in the machine, managed by nobody.
        QMetaObject::invokeMethod(this, [this] {
            while (!m_interfaces.empty())
                forget(m_interfaces.front()->name(), !m_interfaces.front()->config().parent.isEmpty());
            m_global.reset();
        }, Qt::QueuedConnection);
        return kOk;
    }
    return "UNKNOWN COMMAND\n";
}

QByteArray SimDaemon::globalStatus() const
{
    QByteArray text = "wifi_display=1\n";
    // Walking backwards lists the oldest interface first.
    for (auto it = m_interfaces.rbegin(); it != m_interfaces.rend(); ++it)
        text += "ifname=" + (*it)->name() + "\naddress=" + (*it)->config().mac + '\n';
    return text;
}

QByteArray SimDaemon::interfaceAdd(const QByteArray &arguments)
{
    // The fields are tab-separated: 0 is the name, 2 is compared with "wired", 3 is the control
    // directory, and 6 and 7 ask for creation and its type.
    const QByteArrayList fields = arguments.split('\t');
    const QByteArray name = fields.value(0);
    // 15 characters is the longest Linux interface name.
    if (name.isEmpty() || name.size() > 15 || find(name))
        return kFail;
    const QString controlDirectory = QString::fromLocal8Bit(fields.value(3));
    SimInterface::Config config;
    config.name = name;
    if (fields.value(6) == CtrlProtocol::kCreateField) {
        if (fields.value(7) != CtrlProtocol::kTypeAccessPoint)
            return kFail;
        SimInterface *radio = nullptr;
        // The oldest radio that hosts access points becomes the parent.
        for (auto it = m_interfaces.rbegin(); it != m_interfaces.rend() && !radio; ++it)
            if ((*it)->config().hostsAccessPoints)
                radio = it->get();
        // The new name must not already be taken in the namespace.
        if (!radio || NetCommands::linkExists(m_config.netns, QString::fromLatin1(name)))
            return kFail;
        config.mac = newMac(radio->config().mac);
        config.accessPoint = true;
        config.parent = radio->name();
        config.port = m_air->addAdapter(m_config.netns, QString::fromLatin1(name), config.mac);
        if (config.port.isEmpty())
            return kFail;
    } else {
        // Without a create request, the link must already exist, and its MAC address is read from
        // it.
        if (!NetCommands::linkExists(m_config.netns, QString::fromLatin1(name)))
            return kFail;
        config.mac = NetCommands::macAddress(m_config.netns, QString::fromLatin1(name));
        config.wired = fields.value(2) == "wired";
    }
    if (!manage(config, controlDirectory)) {
        // The adapter made above is removed again; for an existing link the port is empty and
        // nothing is removed.
        if (!config.port.isEmpty())
            m_air->removeAdapter(config.port);
        return kFail;
    }
    return kOk;
}

QByteArray SimDaemon::interfaceRemove(const QByteArray &name)
{
    SimInterface *interface = find(name);
    if (!interface)
        return kFail;
    // Virtual interfaces go with their adapter; a radio's adapter stays, unmanaged.
    forget(name, !interface->config().parent.isEmpty());
    return kOk;
}
