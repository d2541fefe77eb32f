// SPDX-License-Identifier: GPL-3.0-or-later
// The repeater network page: its scan, the networks it refuses, and the key dialog.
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

    Component {
        id: homeStandIn
        Item { objectName: "homePage" }
    }

    TestCase {
        name: "RepeaterNetworkPage"
        when: windowShown

        property var page: null

        function init() {
            backend.wifiRepeaterNetworkKey = "";
            backend.wifiRepeaterNetworkName = "";
            backend.reset();
            stack.clear();
            stack.push(homeStandIn, {}, StackView.Immediate);
            page = stack.push("qrc:/qml/WiFiRepeaterNetworkPage.qml", {}, StackView.Immediate);
            verify(page);
        }

        function test_opensWithAScan() {
            compare(backend.scans, 1);
            verify(!page.scanned);
        }

        function test_key_data() {
            return [
                { tag: "7 characters", key: "1234567", valid: false, text: "Doit contenir au moins 8 caractères" },
                { tag: "8 characters", key: "12345678", valid: true, text: "Clé valide" },
                { tag: "63 characters", key: "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", valid: true,
                  text: "Clé valide" },
                { tag: "64 characters", key: "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", valid: false,
                  text: "Doit contenir au plus 63 caractères" }
            ];
        }

        function test_key(data) {
            page.keyDialog.openFor("Maison");
            page.keyDialog.keyField.text = data.key;
            compare(page.keyDialog.keyStatus.valid, data.valid);
            compare(page.keyDialog.keyStatus.text, data.text);
            compare(page.keyDialog.offeredButtons, data.valid ? (Dialog.Ok | Dialog.Cancel) : Dialog.Cancel);
        }

        function test_storedKeyIsOffered() {
            backend.wifiRepeaterNetworkKey = "stored key";
            page.keyDialog.openFor("Maison");
            compare(page.keyDialog.keyField.text, "stored key");
            compare(page.keyDialog.title, "Maison");
        }

        function test_okStoresNameThenKeyAndGoesHome() {
            page.keyDialog.openFor("Maison");
            page.keyDialog.keyField.text = "maison 2024";
            backend.reset();
            page.keyDialog.store();
            compare(backend.writes, ["wifiRepeaterNetworkName=Maison", "wifiRepeaterNetworkKey=maison 2024"]);
            compare(stack.depth, 1);
        }

        function test_click_data() {
            return [
                { tag: "open network", row: { name: "Café", secured: false, encryption: "", profile: false },
                  message: true, dialog: false, stored: "" },
                { tag: "WEP network", row: { name: "Box", secured: true, encryption: "WEP", profile: false },
                  message: true, dialog: false, stored: "" },
                { tag: "no profile", row: { name: "Maison", secured: true, encryption: "AES", profile: false },
                  message: false, dialog: true, stored: "" },
                { tag: "stored profile", row: { name: "Bureau", secured: true, encryption: "AES", profile: true },
                  message: false, dialog: false, stored: "Bureau" }
            ];
        }

        function test_click(data) {
            var messages = [];
            page.showMessage = function (title, text) { messages.push(title + ": " + text); };
            page.networkClicked(data.row);
            compare(messages, data.message
                    ? ["Réseau non valide: Vous ne pouvez pas choisir un réseau ouvert ou utilisant une clé WEP."] : []);
            compare(page.keyDialog.visible || page.keyDialog.opened, data.dialog);
            compare(backend.wifiRepeaterNetworkName, data.stored);
            compare(stack.depth, data.stored ? 1 : 2);
        }
    }
}
