// SPDX-License-Identifier: GPL-3.0-or-later
// The wireless settings dialog: the name, security and key of the network the program opens.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "Validation.js" as Validation

CustomDialog {
    id: root
    objectName: "wirelessDialog"

    // "accesspoint" or the name of the wireless interface that opens an ad hoc network.
    property string interfaceName: ""
    readonly property bool accessPoint: interfaceName === "accesspoint"
    readonly property string security: Validation.securityValues[securityBox.currentIndex]
    property var nameStatus: ({ valid: false, text: "" })
    property var keyStatus: ({ valid: false, text: "" })
    readonly property bool valid: nameStatus.valid && keyStatus.valid

    property alias nameField: nameField
    property alias keyField: keyField
    property alias securityBox: securityBox

    // The values were stored; the page goes back.
    signal chosen()

    function openFor(name) {
        interfaceName = name;
        nameField.text = backend.networkName;
        securityBox.currentIndex = accessPoint ? Validation.securityValues.indexOf("WPA2PSK")
                                               : Validation.securityIndex(backend.networkSecurity);
        keyField.text = backend.networkKey;
        open();
    }

    function check() {
        nameStatus = Validation.networkName(nameField.text, accessPoint);
        keyStatus = Validation.networkKey(keyField.text, security);
    }

    function store() {
        if (!valid)
            return;
        backend.networkName = nameField.text;
        backend.networkSecurity = security;
        backend.networkKey = keyField.text;
        backend.privateNetworkInterfaceName = interfaceName;
        close();
        chosen();
    }

    width: 340
    title: "Paramètres Wi-Fi"
    offeredButtons: valid ? (Dialog.Ok | Dialog.Cancel) : Dialog.Cancel

    onAboutToShow: {
        check();
        nameField.forceActiveFocus();
    }
    onAccepted: store()
    // After the binding of `security` has followed the list.
    onSecurityChanged: check()

    GridLayout {
        width: parent.width
        columns: 3
        columnSpacing: 10

        Label { text: "Nom du réseau" }
        TextField {
            id: nameField
            objectName: "networkNameField"
            Layout.fillWidth: true
            onTextChanged: root.check()
            Keys.onReturnPressed: root.store()
            Keys.onEnterPressed: root.store()
        }
        IconToolTip {
            objectName: "networkNameStatus"
            status: root.nameStatus.valid
            text: root.nameStatus.text
        }

        Label { text: "Sécurité" }
        ComboBox {
            id: securityBox
            objectName: "securityBox"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            enabled: !root.accessPoint
            model: Validation.securityNames
        }

        Label {
            visible: root.security !== "none"
            text: "Mot de passe"
        }
        TextField {
            id: keyField
            objectName: "networkKeyField"
            Layout.fillWidth: true
            visible: root.security !== "none"
            onTextChanged: root.check()
            Keys.onReturnPressed: root.store()
            Keys.onEnterPressed: root.store()
        }
        IconToolTip {
            objectName: "networkKeyStatus"
            visible: root.security !== "none"
            status: root.keyStatus.valid
            text: root.keyStatus.text
        }
    }
}
