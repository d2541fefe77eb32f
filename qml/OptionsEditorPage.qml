// SPDX-License-Identifier: GPL-3.0-or-later
// The options editor: one section of the router options at a time, with a status per field.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "Validation.js" as Validation

Page {
    id: editor
    objectName: "optionsEditor"

    // "router", "dhcp", "dns" or "upnp".
    property string section: "router"

    // The values being edited, taken from the store when the editor is made.
    property string mode: backend.networkMode === "bridge" ? "bridge" : "router"
    property string address: backend.networkAddress
    property string mask: backend.networkSubnetMask
    property bool dhcpEnabled: backend.dhcpEnabled
    property string poolStart: backend.dhcpPoolStart
    property string poolEnd: backend.dhcpPoolEnd
    property bool dnsEnabled: backend.customDnsServerEnabled
    property string dnsServer: backend.customDnsServer
    property bool upnpEnabled: backend.upnpEnabled
    property bool upnpForwardEnabled: backend.upnpForwardEnabled

    property var status: Validation.checkOptions({ address: "", mask: "", dhcpEnabled: false, dnsEnabled: false })

    function check() {
        status = Validation.checkOptions(editor);
    }

    // Breaks the bindings to the store: from here on the editor holds its own values.
    Component.onCompleted: {
        mode = mode; address = address; mask = mask; dhcpEnabled = dhcpEnabled;
        poolStart = poolStart; poolEnd = poolEnd; dnsEnabled = dnsEnabled; dnsServer = dnsServer;
        upnpEnabled = upnpEnabled; upnpForwardEnabled = upnpForwardEnabled;
        check();
    }
    onModeChanged: check()
    onDhcpEnabledChanged: check()
    onDnsEnabledChanged: check()

    header: TitleBar {
        title: editor.title
        onBack: editor.StackView.view.pop()
    }

    RegExpValidator {
        id: addressValidator
        regExp: Validation.addressPattern
    }

    Flickable {
        anchors.fill: parent
        contentHeight: grid.implicitHeight + 20
        clip: true

        GridLayout {
            id: grid
            x: 16
            y: 10
            width: parent.width - 32
            columns: 3
            columnSpacing: 10

            // Router
            Label { visible: editor.section === "router"; text: "Mode" }
            ComboBox {
                objectName: "modeBox"
                visible: editor.section === "router"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: ["Routeur", "Pont"]
                currentIndex: editor.mode === "bridge" ? 1 : 0
                onActivated: editor.mode = index === 1 ? "bridge" : "router"
            }
            Label { visible: editor.section === "router" && editor.mode === "router"; text: "Adresse IP" }
            TextField {
                Layout.fillWidth: true
                validator: addressValidator
                inputMethodHints: Qt.ImhPreferNumbers
                objectName: "addressField"
                visible: editor.section === "router" && editor.mode === "router"
                text: editor.address
                onTextEdited: { editor.address = text; editor.check(); }
            }
            IconToolTip {
                objectName: "addressStatus"
                visible: editor.section === "router" && editor.mode === "router"
                status: editor.status.address.valid
                text: editor.status.address.text
            }
            Label { visible: editor.section === "router" && editor.mode === "router"; text: "Masque de sous-réseau" }
            TextField {
                Layout.fillWidth: true
                validator: addressValidator
                inputMethodHints: Qt.ImhPreferNumbers
                objectName: "maskField"
                visible: editor.section === "router" && editor.mode === "router"
                text: editor.mask
                onTextEdited: { editor.mask = text; editor.check(); }
            }
            IconToolTip {
                objectName: "maskStatus"
                visible: editor.section === "router" && editor.mode === "router"
                status: editor.status.mask.valid
                text: editor.status.mask.text
            }

            // DHCP
            SwitchDelegate {
                objectName: "dhcpSwitch"
                visible: editor.section === "dhcp"
                Layout.columnSpan: 3
                Layout.fillWidth: true
                leftPadding: 0
                text: "Serveur DHCP"
                checked: editor.dhcpEnabled
                onToggled: editor.dhcpEnabled = checked
            }
            Label { visible: editor.section === "dhcp" && editor.dhcpEnabled; text: "Adresse IP de début" }
            TextField {
                Layout.fillWidth: true
                validator: addressValidator
                inputMethodHints: Qt.ImhPreferNumbers
                objectName: "poolStartField"
                visible: editor.section === "dhcp" && editor.dhcpEnabled
                text: editor.poolStart
                onTextEdited: { editor.poolStart = text; editor.check(); }
            }
            IconToolTip {
                objectName: "poolStartStatus"
                visible: editor.section === "dhcp" && editor.dhcpEnabled
                status: editor.status.poolStart.valid
                text: editor.status.poolStart.text
            }
            Label { visible: editor.section === "dhcp" && editor.dhcpEnabled; text: "Adresse IP de fin" }
            TextField {
                Layout.fillWidth: true
                validator: addressValidator
                inputMethodHints: Qt.ImhPreferNumbers
                objectName: "poolEndField"
                visible: editor.section === "dhcp" && editor.dhcpEnabled
                text: editor.poolEnd
                onTextEdited: { editor.poolEnd = text; editor.check(); }
            }
            IconToolTip {
                objectName: "poolEndStatus"
                visible: editor.section === "dhcp" && editor.dhcpEnabled
                status: editor.status.poolEnd.valid
                text: editor.status.poolEnd.text
            }

            // DNS
            SwitchDelegate {
                objectName: "dnsSwitch"
                visible: editor.section === "dns"
                Layout.columnSpan: 3
                Layout.fillWidth: true
                leftPadding: 0
                text: "Serveur DNS personnalisé"
                checked: editor.dnsEnabled
                onToggled: editor.dnsEnabled = checked
            }
            Label { visible: editor.section === "dns" && editor.dnsEnabled; text: "Serveur DNS" }
            TextField {
                Layout.fillWidth: true
                validator: addressValidator
                inputMethodHints: Qt.ImhPreferNumbers
                objectName: "dnsServerField"
                visible: editor.section === "dns" && editor.dnsEnabled
                text: editor.dnsServer
                onTextEdited: { editor.dnsServer = text; editor.check(); }
            }
            IconToolTip {
                objectName: "dnsServerStatus"
                visible: editor.section === "dns" && editor.dnsEnabled
                status: editor.status.dnsServer.valid
                text: editor.status.dnsServer.text
            }

            // UPnP
            SwitchDelegate {
                objectName: "upnpSwitch"
                visible: editor.section === "upnp"
                Layout.columnSpan: 3
                Layout.fillWidth: true
                leftPadding: 0
                text: "Serveur UPnP"
                checked: editor.upnpEnabled
                onToggled: editor.upnpEnabled = checked
            }
            CheckBox {
                objectName: "upnpForwardBox"
                visible: editor.section === "upnp" && editor.upnpEnabled
                Layout.columnSpan: 3
                Layout.fillWidth: true
                text: "Faire suivre les requêtes au routeur supérieur"
                checked: editor.upnpForwardEnabled
                onToggled: editor.upnpForwardEnabled = checked
            }
        }
    }
}
