// SPDX-License-Identifier: GPL-3.0-or-later
// The wireless settings dialog: the name and key checks, the security list, what OK stores.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

Item {
    id: root
    width: 400
    height: 500

    Component {
        id: dialogComponent
        Loader { source: "qrc:/qml/WirelessSettingsDialog.qml" }
    }

    TestCase {
        name: "WirelessSettingsDialog"
        when: windowShown

        property var dialog: null

        function init() {
            backend.reset();
            backend.networkName = "Tarnwick";
            backend.networkSecurity = "WPA2PSK";
            backend.networkKey = "";
            backend.reset();
            var loader = createTemporaryObject(dialogComponent, root);
            verify(loader.item);
            dialog = loader.item;
        }

        function repeat(text, times) {
            var out = "";
            for (var i = 0; i < times; ++i)
                out += text;
            return out;
        }

        function test_name_data() {
            return [
                { tag: "empty", interfaceName: "accesspoint", name: "", valid: false,
                  text: "Le nom doit contenir entre 1 et 32 caractères" },
                { tag: "32 characters", interfaceName: "wlan1", name: repeat("a", 32), valid: true, text: "Nom valide" },
                { tag: "33 characters", interfaceName: "wlan1", name: repeat("a", 33), valid: false,
                  text: "Le nom doit contenir entre 1 et 32 caractères" },
                { tag: "33 characters, access point", interfaceName: "accesspoint", name: repeat("a", 33), valid: false,
                  text: "Le nom doit contenir entre 1 et 32 caractères" },
                { tag: "accent, ad hoc", interfaceName: "wlan1", name: "Café", valid: false,
                  text: "Le nom ne doit contenir que des caractères ASCII" },
                { tag: "tab, ad hoc", interfaceName: "wlan1", name: "a\tb", valid: false,
                  text: "Le nom ne doit contenir que des caractères ASCII" },
                { tag: "accent, access point", interfaceName: "accesspoint", name: "Café", valid: true, text: "Nom valide" },
                // An SSID counts bytes: é is two of them in UTF-8.
                { tag: "16 x é is 32 bytes", interfaceName: "accesspoint", name: repeat("é", 16), valid: true,
                  text: "Nom valide" },
                { tag: "17 x é is 34 bytes", interfaceName: "accesspoint", name: repeat("é", 17), valid: false,
                  text: "Le nom doit contenir entre 1 et 32 caractères" },
                { tag: "30 characters, 33 bytes", interfaceName: "accesspoint", name: repeat("a", 27) + "ééé",
                  valid: false, text: "Le nom doit contenir entre 1 et 32 caractères" },
                { tag: "an emoji is 4 bytes", interfaceName: "accesspoint", name: repeat("a", 28) + "\ud83d\ude00",
                  valid: true, text: "Nom valide" },
                { tag: "29 bytes and an emoji", interfaceName: "accesspoint", name: repeat("a", 29) + "\ud83d\ude00",
                  valid: false, text: "Le nom doit contenir entre 1 et 32 caractères" }
            ];
        }

        function test_name(data) {
            dialog.openFor(data.interfaceName);
            dialog.nameField.text = data.name;
            compare(dialog.nameStatus.valid, data.valid);
            compare(dialog.nameStatus.text, data.text);
        }

        function test_key_data() {
            return [
                { tag: "WEP 5", security: 1, key: "abcde", valid: true, text: "Clé valide" },
                { tag: "WEP 13", security: 1, key: repeat("k", 13), valid: true, text: "Clé valide" },
                { tag: "WEP 6", security: 1, key: "abcdef", valid: false, text: "Doit contenir 5 ou 13 caractères" },
                { tag: "WEP empty", security: 1, key: "", valid: false, text: "Doit contenir 5 ou 13 caractères" },
                { tag: "WPA2 7", security: 2, key: "1234567", valid: false, text: "Doit contenir au moins 8 caractères" },
                { tag: "WPA2 8", security: 2, key: "12345678", valid: true, text: "Clé valide" },
                { tag: "WPA2 63", security: 2, key: repeat("k", 63), valid: true, text: "Clé valide" },
                { tag: "WPA2 64", security: 2, key: repeat("k", 64), valid: false,
                  text: "Doit contenir au plus 63 caractères" },
                { tag: "none", security: 0, key: "", valid: true, text: "Clé valide" }
            ];
        }

        function test_key(data) {
            dialog.openFor("wlan1");
            dialog.securityBox.currentIndex = data.security;
            dialog.keyField.text = data.key;
            compare(dialog.keyStatus.valid, data.valid);
            compare(dialog.keyStatus.text, data.text);
            compare(dialog.keyField.visible, data.security !== 0);
        }

        function test_okIsOfferedOnlyWhenBothAreValid() {
            dialog.openFor("accesspoint");
            dialog.keyField.text = "short";
            compare(dialog.offeredButtons, Dialog.Cancel);
            dialog.keyField.text = "long enough";
            compare(dialog.offeredButtons, Dialog.Ok | Dialog.Cancel);
            dialog.nameField.text = "";
            compare(dialog.offeredButtons, Dialog.Cancel);
            dialog.store(); // Return with OK not offered stores nothing
            compare(backend.writes, []);
        }

        function test_securityList_data() {
            return [
                { tag: "stored WEP, ad hoc", stored: "WEP", interfaceName: "wlan1", index: 1, enabled: true },
                { tag: "stored none", stored: "none", interfaceName: "wlan1", index: 0, enabled: true },
                { tag: "unknown value", stored: "WPA3", interfaceName: "wlan1", index: 0, enabled: true },
                { tag: "access point", stored: "none", interfaceName: "accesspoint", index: 2, enabled: false }
            ];
        }

        function test_securityList(data) {
            backend.networkSecurity = data.stored;
            dialog.openFor(data.interfaceName);
            compare(dialog.securityBox.currentIndex, data.index);
            compare(dialog.securityBox.enabled, data.enabled);
        }

        function test_okStoresInOrder() {
            backend.networkSecurity = "none";
            dialog.openFor("accesspoint");
            dialog.nameField.text = "Café";
            dialog.keyField.text = "motdepasse";
            backend.reset();
            dialog.store();
            compare(backend.writes, ["networkName=Café", "networkSecurity=WPA2PSK", "networkKey=motdepasse",
                                     "privateNetworkInterfaceName=accesspoint"]);
            verify(!dialog.opened);
        }
    }
}
