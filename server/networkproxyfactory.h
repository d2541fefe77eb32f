// SPDX-License-Identifier: GPL-3.0-or-later
// The application-wide proxy policy: the proxy choice of the settings for every URL request.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

// Installed once at start-up, before anything uses the network, and owned by Qt from then on.
// Each query opens a fresh handle on the settings store, so a change on the settings page
// applies to the next request; the factory keeps no state, which is what lets Qt's network
// threads call it at any time.
//
// For a URL request (the server client and the installer download) the list is, by the
// mode in networkSettings/proxyMode (compared exactly):
//   "auto"    the system's proxies for the request (Qt reads the usual proxy variables),
//             without their no-proxy entries;
//   "http"    one HTTP proxy at httpProxyHost:httpProxyPort;
//   "socks5"  one SOCKS 5 proxy at socks5ProxyHost:socks5ProxyPort;
//   other     none;
// each proxy carrying the stored user name and password, and always the no-proxy entry last,
// so a request that none of them can carry goes direct. In "auto" a proxy keeps the
// credentials the system gave it when no user name is stored.
//
// Plain sockets and servers (the DHCP server, the UPnP device and client, SSDP, the address
// probes of the spot worker) talk to the local networks and always go direct: a SOCKS 5
// choice would otherwise carry their UDP through the proxy and an HTTP choice would tunnel
// their TCP connections.
class NetworkProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;

    // Creates the factory and hands it to Qt as the application's proxy factory.
    static void install();
};
