// SPDX-License-Identifier: GPL-3.0-or-later
// What the upstream client reads from the router's documents: description, SOAP answers, faults.
#pragma once

#include "upnp/portmappingentry.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

// Each reader takes the raw body as received; a body that is not acceptable XML (see
// UPnPXml) reads like one without the element looked for.
namespace UpstreamAnswers {

// From the root description (UDA 1.0 section 2.1): the friendlyName of the root device, and
// the controlURL and eventSubURL of the first service of the first device of the first
// device of the root device's deviceList (WANDevice, WANConnectionDevice, its first
// service, whatever its type). Empty texts for what is missing.
struct Description {
    QString serverName;
    QString controlPath;
    QString eventPath;
};
Description description(const QByteArray &body);

// NewExternalIPAddress of a GetExternalIPAddress answer; nothing when the element is
// missing (an empty element gives the null address).
std::optional<QHostAddress> externalAddress(const QByteArray &body);

// The entry of a GetGenericPortMappingEntry answer, when all eight out arguments are there;
// a lease L other than 0 gives expiry now + L.
std::optional<PortMappingEntry> portMapping(const QByteArray &body, quint32 now);

// The errorCode of a SOAP fault (Body, Fault, detail, its first child, errorCode); nothing
// when the element is missing or its text is not a number.
std::optional<int> faultCode(const QByteArray &body);

// When to renew a subscription granted with this TIMEOUT header ("Second-<n>"): 10 seconds
// before it lapses, and at 1790 seconds when the grant is shorter than 1800 seconds or not a
// number ("Second-infinite" included).
qint64 renewalSeconds(const QByteArray &timeout);

} // namespace UpstreamAnswers
