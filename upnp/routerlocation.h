// SPDX-License-Identifier: GPL-3.0-or-later
// RouterLocation: where the upstream client may send its requests, from what the router says.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <optional>

// The router names its description in the LOCATION of its SSDP answer and its control and
// event URLs in that description; all of it comes from the network. The client takes a
// location only when it is an http URL on the host that sent the answer, and resolves the
// router's paths against that location's scheme, host and port alone, so that nothing a
// router says can send our requests to a third host (or to a service of this machine).
namespace RouterLocation {

// The location of an SSDP answer from `sender` (an IPv4 address, or IPv4-mapped); nothing
// when it is not an http URL whose host is that address.
std::optional<QUrl> accept(const QString &location, const QHostAddress &sender);
// The router's base URL: the location's scheme, host and port, no path, query, fragment or
// user information.
QUrl base(const QUrl &location);
// A path of the router resolved against its base URL; an invalid URL when the path is empty
// or the result names another scheme, host or port, or carries user information.
QUrl resolve(const QUrl &base, const QString &path);

} // namespace RouterLocation
