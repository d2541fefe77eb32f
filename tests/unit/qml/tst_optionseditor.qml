// SPDX-License-Identifier: GPL-3.0-or-later
// The options editor's checks of the router, DHCP and DNS settings, and what the options
// page stores.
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
        name: "OptionsEditor"
        when: windowShown

        property var page: null
        property var editor: null

        function init() {
            backend.networkMode = "router";
            backend.networkAddress = "192.168.51.1";
            backend.networkSubnetMask = "255.255.255.0";
            backend.dhcpEnabled = true;
            backend.dhcpPoolStart = "192.168.51.10";
            backend.dhcpPoolEnd = "192.168.51.50";
            backend.customDnsServerEnabled = false;
            backend.customDnsServer = "";
            backend.upnpEnabled = true;
            backend.upnpForwardEnabled = true;
            backend.reset();
            stack.clear();
            page = stack.push("qrc:/qml/OptionsPage.qml", {}, StackView.Immediate);
            verify(page);
            editor = page.editor;
        }

        function edit(values) {
            for (var key in values)
                editor[key] = values[key];
            editor.check();
        }

        function test_check_data() {
            return [
                { tag: "defaults", values: {}, field: "address", valid: true, text: "Adresse correcte",
                  router: true, dhcp: true, dns: true },
                { tag: "mask of 32 bits", values: { mask: "255.255.255.255" }, field: "mask", valid: false,
                  text: "Masque sous-réseau incorrect", router: false, dhcp: true, dns: true },
                { tag: "mask with a hole", values: { mask: "255.0.255.0" }, field: "mask", valid: false,
                  text: "Masque sous-réseau incorrect", router: false, dhcp: true, dns: true },
                { tag: "empty mask", values: { mask: "0.0.0.0" }, field: "mask", valid: false,
                  text: "Masque sous-réseau incorrect", router: false, dhcp: true, dns: true },
                { tag: "mask of 30 bits", values: { address: "10.0.0.1", mask: "255.255.255.252", poolStart: "10.0.0.2",
                  poolEnd: "10.0.0.2" }, field: "mask", valid: true, text: "Masque sous-réseau correct",
                  router: true, dhcp: true, dns: true },
                { tag: "router inside the pool", values: { address: "192.168.51.20" }, field: "address", valid: false,
                  text: "Ne doit pas être contenu dans la plage DHCP", router: false, dhcp: true, dns: true },
                { tag: "pool end before its start", values: { poolEnd: "192.168.51.5" }, field: "poolEnd", valid: false,
                  text: "Doit être supérieure ou égale à l'adresse IP DHCP du début", router: true, dhcp: false, dns: true },
                { tag: "router is the network", values: { address: "192.168.51.0" }, field: "address", valid: false,
                  text: "Ne doit pas être l'adresse du réseau ou de broadcast", router: false, dhcp: true, dns: true },
                { tag: "router is the broadcast", values: { address: "192.168.51.255" }, field: "address", valid: false,
                  text: "Ne doit pas être l'adresse du réseau ou de broadcast", router: false, dhcp: true, dns: true },
                { tag: "unfinished address", values: { address: "192.168.51." }, field: "address", valid: false,
                  text: "Adresse incorrecte", router: false, dhcp: true, dns: true },
                { tag: "octet over 255", values: { address: "192.168.51.256" }, field: "address", valid: false,
                  text: "Adresse incorrecte", router: false, dhcp: true, dns: true },
                { tag: "pool outside the subnet", values: { poolStart: "192.168.52.10" }, field: "poolStart",
                  valid: false, text: "Doit être dans le sous-réseau du routeur", router: true, dhcp: false, dns: true },
                { tag: "pool starts at the network", values: { poolStart: "192.168.51.0" }, field: "poolStart",
                  valid: false, text: "Ne doit pas être l'adresse du réseau ou de broadcast", router: true,
                  dhcp: false, dns: true },
                { tag: "pool ends at the broadcast", values: { poolEnd: "192.168.51.255" }, field: "poolEnd",
                  valid: false, text: "Ne doit pas être l'adresse du réseau ou de broadcast", router: true,
                  dhcp: false, dns: true },
                { tag: "pool start not an address", values: { poolStart: "" }, field: "poolStart", valid: false,
                  text: "Adresse incorrecte", router: true, dhcp: false, dns: true },
                // Without a valid router address the subnet is unknown: the pool is only checked as an address.
                { tag: "pool against an unknown subnet", values: { mask: "255.0.255.0", poolStart: "10.0.0.1" },
                  field: "poolStart", valid: true, text: "Adresse correcte", router: false, dhcp: true, dns: true },
                { tag: "DHCP off ignores the pool", values: { dhcpEnabled: false, poolStart: "x", poolEnd: "" },
                  field: "poolStart", valid: true, text: "Adresse correcte", router: true, dhcp: true, dns: true },
                { tag: "DHCP off, router anywhere", values: { dhcpEnabled: false, address: "192.168.51.20" },
                  field: "address", valid: true, text: "Adresse correcte", router: true, dhcp: true, dns: true },
                { tag: "custom DNS without server", values: { dnsEnabled: true, dnsServer: "" }, field: "dnsServer",
                  valid: false, text: "Adresse incorrecte", router: true, dhcp: true, dns: false },
                { tag: "custom DNS", values: { dnsEnabled: true, dnsServer: "9.9.9.9" }, field: "dnsServer",
                  valid: true, text: "Adresse correcte", router: true, dhcp: true, dns: true },
                { tag: "no custom DNS", values: { dnsEnabled: false, dnsServer: "nothing" }, field: "dnsServer",
                  valid: true, text: "Adresse correcte", router: true, dhcp: true, dns: true }
            ];
        }

        function test_check(data) {
            edit(data.values);
            compare(editor.status[data.field].valid, data.valid);
            compare(editor.status[data.field].text, data.text);
            compare(editor.status.router, data.router);
            compare(editor.status.dhcp, data.dhcp);
            compare(editor.status.dns, data.dns);
            compare(page.canStore, data.router && data.dhcp && data.dns);
        }

        function test_bridgeStoresOnlyTheMode() {
            edit({ mode: "bridge", mask: "255.255.255.255" });
            verify(page.canStore);
            page.store();
            compare(backend.writes, ["networkMode=bridge"]);
        }

        function test_routerStoresEveryValueInOrder() {
            edit({ address: "10.1.0.1", mask: "255.255.0.0", poolStart: "10.1.0.100", poolEnd: "10.1.0.200",
                   dnsEnabled: true, dnsServer: "9.9.9.9", upnpForwardEnabled: false });
            page.store();
            compare(backend.writes, ["networkAddress=10.1.0.1", "networkSubnetMask=255.255.0.0",
                                     "dhcpPoolStart=10.1.0.100", "dhcpPoolEnd=10.1.0.200",
                                     "customDnsServerEnabled=true", "customDnsServer=9.9.9.9",
                                     "upnpForwardEnabled=false"]);
        }

        function test_invalidSettingsAreNotStored() {
            edit({ mask: "255.255.255.255" });
            verify(!page.canStore);
            page.store();
            compare(backend.writes, []);
        }

        function test_editsAreKeptWhileThePageLives() {
            page.edit(0);
            tryCompare(stack, "busy", false);
            var field = findChild(stack.currentItem, "addressField");
            verify(field);
            field.text = "10.0.0.1";
            field.textEdited();
            stack.pop(StackView.Immediate);
            compare(editor.address, "10.0.0.1");
            page.edit(0);
            tryCompare(stack, "busy", false);
            compare(findChild(stack.currentItem, "addressField").text, "10.0.0.1");
            compare(backend.networkAddress, "192.168.51.1");
        }
    }
}
