// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPTemplates: the description, control and event documents stored in the program's resources.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// Names are paths under resources/upnp: "desc/root", "control/AddPortMapping",
// "event/wan_ip_conn" and so on. The resource file is linked into every program that uses
// the UPnP library (see upnp/CMakeLists.txt), so a missing template is a build fault; it
// reads as empty bytes and an empty document.
namespace UPnPTemplates {

QByteArray bytes(const QString &name);
QDomDocument document(const QString &name);

} // namespace UPnPTemplates
