// SPDX-License-Identifier: GPL-3.0-or-later
// The ports page: its status row, and the swipe action that deletes a row.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

Item {
    id: root
    width: 400
    height: 500

    StackView {
        id: stack
        anchors.fill: parent
    }

    TestCase {
        name: "PortPage"
        when: windowShown

        property var page: null

        function init() {
            backend.reset();
            backend.portModel.clear();
            backend.portModel.append({ id: "8080TCP", description: "web", external: "8080",
                                       internal: "192.168.51.10:80", protocol: "TCP", enabled: true });
            backend.portModel.append({ id: "3074UDP", description: "console", external: "3074",
                                       internal: "192.168.51.11:3074", protocol: "UDP", enabled: false });
            stack.clear();
            page = stack.push("qrc:/qml/PortPage.qml", {}, StackView.Immediate);
            verify(page);
            waitForRendering(page);
        }

        function centre(item) {
            return item.mapToItem(root, item.width / 2, item.height / 2);
        }

        function test_swipeActionDeletesItsRow_data() {
            return [{ tag: "first", row: 0 }, { tag: "second", row: 1 }];
        }

        function test_swipeActionDeletesItsRow(data) {
            var row = findChild(page, "portRow" + data.row);
            verify(row);
            var p = centre(row);
            mouseClick(root, p.x, p.y);
            tryCompare(row.swipe, "position", -1);
            var action = findChild(row, "deletePortButton");
            verify(action);
            p = centre(action);
            mouseClick(root, p.x, p.y);
            compare(backend.deleted, [data.row]);
        }

        function test_statusRow_data() {
            return [
                { tag: "upstream client", client: true, repeater: false, mode: "router", upnp: true,
                  description: "81.2.3.4", second: "Lab Router", canAdd: true },
                { tag: "repeater", client: false, repeater: true, mode: "router", upnp: true,
                  description: "", second: "Introuvable", canAdd: false },
                { tag: "bridge", client: false, repeater: false, mode: "bridge", upnp: true,
                  description: "", second: "Introuvable", canAdd: false },
                { tag: "local server", client: false, repeater: false, mode: "router", upnp: true,
                  description: "198.51.100.2", second: "Local", canAdd: true },
                { tag: "no UPnP", client: false, repeater: false, mode: "router", upnp: false,
                  description: "", second: "Désactivé", canAdd: true }
            ];
        }

        function test_statusRow(data) {
            backend.upnpClientRemoteAddress = "81.2.3.4";
            backend.upnpClientServerName = "Lab Router";
            backend.upnpServerRemoteAddress = "198.51.100.2";
            backend.wifiRepeaterEnabled = data.repeater;
            backend.networkMode = data.mode;
            backend.upnpEnabled = data.upnp;
            backend.upnpClientStarted = data.client;
            page.refreshStatus();
            var status = findChild(page, "upnpStatus");
            compare(status.description, data.description);
            compare(status.secondDescription, data.second);
            compare(page.canAdd, data.canAdd);
            backend.upnpClientStarted = false;
            backend.wifiRepeaterEnabled = false;
            backend.networkMode = "router";
            backend.upnpEnabled = true;
        }
    }
}
