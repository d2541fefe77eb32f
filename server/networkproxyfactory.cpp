// SPDX-License-Identifier: GPL-3.0-or-later
// The application-wide proxy policy: the proxy choice of the settings for every URL request.
#include "server/networkproxyfactory.h"

#include "server/networksettingskeys.h"

#include <QSettings>

namespace Keys = NetworkSettingsKeys;

namespace {

// The stored user name and password, always applied as a pair.
struct Credentials {
    QString user;
    QString password;
};

// Both fields are replaced even when empty, so a proxy built here carries exactly the stored
// credentials.
QNetworkProxy withCredentials(QNetworkProxy proxy, const Credentials &credentials)
{
    proxy.setUser(credentials.user);
    proxy.setPassword(credentials.password);
    return proxy;
}

QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery &query, const Credentials &credentials)
{
    QList<QNetworkProxy> proxies;
    const QList<QNetworkProxy> offered = QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : offered) {
        // Dropped because queryProxy() appends one no-proxy entry at the end; keeping the system's
        // own could put a direct attempt ahead of later proxies.
        if (proxy.type() == QNetworkProxy::NoProxy)
            continue;
        proxies.append(credentials.user.isEmpty() ? proxy : withCredentials(proxy, credentials));
    }
    return proxies;
}

// The proxies the settings name for a URL request, without the closing no-proxy entry.
QList<QNetworkProxy> chosenProxies(const QNetworkProxyQuery &query)
{
    // A fresh store handle per query, so a change on the settings page applies to the next request
    // and nothing is cached between calls.
    const QSettings store;
    const QString mode = settingValue(store, Keys::proxyMode);
    const Credentials credentials{settingValue(store, Keys::proxyUsername), settingValue(store, Keys::proxyPassword)};
    if (mode == QLatin1String("auto"))
        return systemProxies(query, credentials);
    if (mode == QLatin1String("http"))
        return {withCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, settingValue(store, Keys::httpProxyHost),
                                              settingValue(store, Keys::httpProxyPort)),
                                credentials)};
    if (mode == QLatin1String("socks5"))
        return {withCredentials(QNetworkProxy(QNetworkProxy::Socks5Proxy, settingValue(store, Keys::socks5ProxyHost),
                                              settingValue(store, Keys::socks5ProxyPort)),
                                credentials)};
    // Any other mode, the empty string included, names no proxy, so only the closing no-proxy
    // entry remains and the request goes direct.
    return {};
}

} // namespace

QList<QNetworkProxy> NetworkProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    QList<QNetworkProxy> proxies;
    // Sockets and servers get no proxies here, only the no-proxy entry below.
    if (query.queryType() == QNetworkProxyQuery::UrlRequest)
        proxies = chosenProxies(query);
    proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return proxies;
}

void NetworkProxyFactory::install()
{
    // Qt takes ownership of the factory from here on.
    QNetworkProxyFactory::setApplicationProxyFactory(new NetworkProxyFactory);
}
