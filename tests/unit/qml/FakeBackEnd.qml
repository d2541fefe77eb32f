// SPDX-License-Identifier: GPL-3.0-or-later
// The facade as the pages see it, with the stored values in plain properties and a log of
// the writes, for the pages' tests.
import QtQuick 2.15

QtObject {
    id: fake

    // Every write of a stored value, in order: "name=value".
    property var writes: []
    function record(name, value) { writes = writes.concat([name + "=" + value]); }
    function reset() {
        writes = [];
        scans = 0;
        deleted = [];
    }

    property string networkName: "Tarnwick"
    property string networkSecurity: "WPA2PSK"
    property string networkKey: ""
    property string privateNetworkInterfaceName: ""
    property string publicNetworkInterfaceName: ""
    property bool accessPointAvailable: true
    property string wifiRepeaterNetworkName: ""
    property string wifiRepeaterNetworkKey: ""
    property string networkMode: "router"
    property string networkAddress: "192.168.51.1"
    property string networkSubnetMask: "255.255.255.0"
    property bool dhcpEnabled: true
    property string dhcpPoolStart: "192.168.51.10"
    property string dhcpPoolEnd: "192.168.51.50"
    property bool customDnsServerEnabled: false
    property string customDnsServer: ""
    property bool upnpEnabled: true
    property bool upnpForwardEnabled: true

    onNetworkNameChanged: record("networkName", networkName)
    onNetworkSecurityChanged: record("networkSecurity", networkSecurity)
    onNetworkKeyChanged: record("networkKey", networkKey)
    onPrivateNetworkInterfaceNameChanged: record("privateNetworkInterfaceName", privateNetworkInterfaceName)
    onWifiRepeaterNetworkNameChanged: record("wifiRepeaterNetworkName", wifiRepeaterNetworkName)
    onWifiRepeaterNetworkKeyChanged: record("wifiRepeaterNetworkKey", wifiRepeaterNetworkKey)
    onNetworkModeChanged: record("networkMode", networkMode)
    onNetworkAddressChanged: record("networkAddress", networkAddress)
    onNetworkSubnetMaskChanged: record("networkSubnetMask", networkSubnetMask)
    onDhcpEnabledChanged: record("dhcpEnabled", dhcpEnabled)
    onDhcpPoolStartChanged: record("dhcpPoolStart", dhcpPoolStart)
    onDhcpPoolEndChanged: record("dhcpPoolEnd", dhcpPoolEnd)
    onCustomDnsServerEnabledChanged: record("customDnsServerEnabled", customDnsServerEnabled)
    onCustomDnsServerChanged: record("customDnsServer", customDnsServer)
    onUpnpEnabledChanged: record("upnpEnabled", upnpEnabled)
    onUpnpForwardEnabledChanged: record("upnpForwardEnabled", upnpForwardEnabled)

    property QtObject networkSettings: QtObject {
        property bool secureConnectionEnabled: true
        property string proxyMode: "auto"
        property string httpProxyHost: ""
        property int httpProxyPort: 3128
        property string socks5ProxyHost: ""
        property int socks5ProxyPort: 1080
        property string proxyUsername: ""
        property string proxyPassword: ""
    }

    property ListModel wifiNetworkModel: ListModel {}
    property ListModel portModel: ListModel {}
    property ListModel userModel: ListModel {}
    property bool upnpClientStarted: false
    property string upnpClientRemoteAddress: ""
    property string upnpClientServerName: ""
    property string upnpServerRemoteAddress: ""
    property bool wifiRepeaterEnabled: false
    // The rows deletePort() was called with.
    property var deleted: []
    function deletePort(row) { deleted = deleted.concat([row]); }
    property int scans: 0
    function scanWifiNetworks() { ++scans; }
}
