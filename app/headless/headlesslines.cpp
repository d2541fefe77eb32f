// SPDX-License-Identifier: GPL-3.0-or-later
// The text of tarnwick-headless's report lines: one word per field, free text last.
#include "app/headless/headlesslines.h"

#include <QHostAddress>
#include <QtEndian>

namespace HeadlessLines {

QByteArray address(quint32 key)
{
    // Keys are in network order; qFromBigEndian gives QHostAddress the host-order value, e.g. key
    // bytes 192, 168, 0, 1 print as 192.168.0.1.
    return QHostAddress(qFromBigEndian(key)).toString().toLatin1();
}

QByteArray user(quint32 key, const UserRecord &user)
{
    QByteArray name = user.hostName.isEmpty() ? QByteArray("-") : user.hostName;
    // Spaces are replaced too (<= ' '), so the host name can never split into several fields.
    for (char &c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            c = '?';
    return address(key) + ' ' + user.mac.toHex(':') + ' ' + name;
}

QByteArray lastField(const QString &text)
{
    QByteArray field = text.toUtf8();
    // Here spaces survive (< ' '); bytes above 0x7f, parts of UTF-8 characters, pass unchanged.
    for (char &c : field)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return field.isEmpty() ? QByteArray("-") : field;
}

QByteArray portKey(const PortMappingEntry &entry)
{
    // E.g. external port 8080 with the TCP protocol gives "8080/TCP".
    return QByteArray::number(entry.externalPort) + '/' + PortMappingEntry::protocolText(entry.protocol).toLatin1();
}

QByteArray port(const PortMappingEntry &entry)
{
    return portKey(entry) + ' ' + entry.internalClient.toString().toLatin1() + ':'
        + QByteArray::number(entry.internalPort) + ' ' + lastField(entry.description);
}

} // namespace HeadlessLines
