// SPDX-License-Identifier: GPL-3.0-or-later
// RouterLocation: where the upstream client may send its requests, from what the router says.
#include "upnp/routerlocation.h"

namespace {

// Whether a URL's host is the IPv4 address (an IPv4-mapped sender included).
bool sameHost(const QString &host, const QHostAddress &sender)
{
    bool mapped = false;
    const quint32 ipv4 = sender.toIPv4Address(&mapped);
    const QHostAddress named(host);
    return mapped && !named.isNull() && named == QHostAddress(ipv4);
}

} // namespace

std::optional<QUrl> RouterLocation::accept(const QString &location, const QHostAddress &sender)
{
    const QUrl url(location, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !sameHost(url.host(), sender))
        return std::nullopt;
    return url;
}

QUrl RouterLocation::base(const QUrl &location)
{
    return location.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QUrl RouterLocation::resolve(const QUrl &base, const QString &path)
{
    const QUrl target = base.resolved(QUrl(path, QUrl::TolerantMode));
    if (path.isEmpty() || target.scheme() != base.scheme() || target.host() != base.host()
        || target.port() != base.port() || !target.userInfo().isEmpty())
        return QUrl();
    return target;
}
