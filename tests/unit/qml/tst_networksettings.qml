// SPDX-License-Identifier: GPL-3.0-or-later
// The network settings page: the proxy mode it stores, and the update dialog's size text.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2
import "qrc:/qml/Validation.js" as Validation

Item {
    id: root
    width: 400
    height: 500

    StackView {
        id: stack
        anchors.fill: parent
    }

    Component {
        id: homeStandIn
        Item {}
    }

    function openPage() {
        stack.clear();
        stack.push(homeStandIn, {}, StackView.Immediate);
        return stack.push("qrc:/qml/NetworkSettingsPage.qml", {}, StackView.Immediate);
    }

    TestCase {
        name: "NetworkSettings"
        when: windowShown

        function test_proxyMode_data() {
            return [
                { tag: "system proxy", system: true, http: "proxy.lan", socks: "socks.lan", mode: "auto" },
                { tag: "HTTP proxy", system: false, http: "proxy.lan", socks: "socks.lan", mode: "http" },
                { tag: "SOCKS proxy", system: false, http: "", socks: "socks.lan", mode: "socks5" },
                { tag: "no host", system: false, http: "", socks: "", mode: "disabled" }
            ];
        }

        function test_proxyMode(data) {
            backend.networkSettings.proxyMode = "auto";
            var page = openPage();
            findChild(page, "systemProxyBox").checked = data.system;
            findChild(page, "httpHostField").text = data.http;
            findChild(page, "socksHostField").text = data.socks;
            page.store();
            compare(backend.networkSettings.proxyMode, data.mode);
            compare(backend.networkSettings.httpProxyHost, data.http);
            compare(stack.depth, 1);
        }

        function test_aProxyWithAHostNeedsAPort() {
            var page = openPage();
            findChild(page, "systemProxyBox").checked = false;
            findChild(page, "httpHostField").text = "proxy.lan";
            findChild(page, "httpPortField").text = "";
            verify(!page.canStore);
            findChild(page, "httpPortField").text = "8080";
            verify(page.canStore);
            findChild(page, "httpHostField").text = "";
            findChild(page, "httpPortField").text = "";
            verify(page.canStore);
        }

        function test_downloadSize_data() {
            return [
                { tag: "part", received: 1572864, total: 10485760, text: "1.50 / 10.00 Mo" },
                { tag: "nothing yet", received: 0, total: 1, text: "0.00 / 0.00 Mo" },
                { tag: "whole", received: 5242880, total: 5242880, text: "5.00 / 5.00 Mo" }
            ];
        }

        function test_downloadSize(data) {
            compare(Validation.downloadSizeText(data.received, data.total), data.text);
        }
    }
}
