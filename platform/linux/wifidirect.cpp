// SPDX-License-Identifier: GPL-3.0-or-later
// Wi-Fi Direct on the host: names and descriptions from wpa_supplicant's control directory.
#include "platform/wifidirect.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace platform::wifidirect {

QString deviceName(const QString &radio)
{
    return QLatin1String(kDevicePrefix) + radio;
}

QString groupName(const QString &radio, int index)
{
    return QLatin1String(kGroupPrefix) + radio + QLatin1Char('-') + QString::number(index);
}

// Every device name also begins with the group prefix "p2p-", so the group test below relies on
// this one to tell the two apart.
bool isDeviceName(const QString &name)
{
    return name.startsWith(QLatin1String(kDevicePrefix));
}

bool isGroupName(const QString &name)
{
    // sizeof counts the terminating zero, so the bound is 4: a bare "p2p-" is refused while
    // "p2p-wlan0-0" passes, and anything starting with "p2p-dev-" counts as a device, never a
    // group.
    return name.startsWith(QLatin1String(kGroupPrefix)) && !isDeviceName(name)
        && name.size() > int(sizeof kGroupPrefix) - 1;
}

QString radioDescription(const QString &description)
{
    return description + QStringLiteral(" (") + QLatin1String(kMarker) + QLatin1Char(')');
}

QString groupDescription(const QString &description)
{
    return QLatin1String(kGroupDescription) + QStringLiteral(" (") + description + QLatin1Char(')');
}

bool isGroupDescription(const QString &description)
{
    return description.startsWith(QLatin1String(kGroupDescription));
}

Facts::Facts(QSet<QString> socketNames)
    : m_sockets(std::move(socketNames))
{
}

Facts Facts::read(const QString &controlDirectory)
{
    QSet<QString> sockets;
    const QDir directory(controlDirectory);
    // System lists sockets, FIFOs and device files, and Hidden adds dot names; stat then keeps
    // only sockets. An unreadable directory yields no entries and so an empty set.
    for (const QString &name : directory.entryList(QDir::System | QDir::Hidden)) {
        struct stat facts;
        if (::stat(QFile::encodeName(directory.filePath(name)).constData(), &facts) == 0 && S_ISSOCK(facts.st_mode))
            sockets.insert(name);
    }
    return Facts(sockets);
}

bool Facts::hasDevice(const QString &radio) const
{
    return m_sockets.contains(deviceName(radio));
}

bool Facts::isGroup(const QString &name) const
{
    return isGroupName(name) && m_sockets.contains(name);
}

QString Facts::describe(const QString &name, const QString &description) const
{
    // The group test comes first. With sockets "p2p-dev-wlan0" and "p2p-wlan0-0" and description
    // "Intel", "wlan0" becomes "Intel (Wi-Fi Direct)" and "p2p-wlan0-0" becomes "Wi-Fi Direct
    // group (Intel)"; any other link keeps its description.
    if (isGroup(name))
        return groupDescription(description);
    if (hasDevice(name))
        return radioDescription(description);
    return description;
}

} // namespace platform::wifidirect
