// SPDX-License-Identifier: GPL-3.0-or-later
// The text of tarnwick-headless's report lines: one word per field, free text last.
#pragma once

#include "engine/userrecord.h"
#include "upnp/portmappingentry.h"

#include <QByteArray>
#include <QString>

namespace HeadlessLines {

// "<address> <mac> <host name>": the host name is a client's free text, so blanks and
// control bytes become '?', and no name is "-". Addresses are table keys (network order).
QByteArray user(quint32 address, const UserRecord &user);
QByteArray address(quint32 key);
// Free text as the last field of a line: control bytes become '?', nothing becomes "-".
QByteArray lastField(const QString &text);
// "<external>/<TCP|UDP>", the identity of a mapping in the report.
QByteArray portKey(const PortMappingEntry &entry);
// "<external>/<TCP|UDP> <client>:<port> <description>".
QByteArray port(const PortMappingEntry &entry);

} // namespace HeadlessLines
