// SPDX-License-Identifier: GPL-3.0-or-later
// The repeater network page: the networks the repeater's adapter sees, and the one it joins.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons
import "Validation.js" as Validation

Page {
    id: page
    objectName: "repeaterNetworkPage"

    // False until the first list arrives after the scan (or the wait gives up).
    property bool scanned: false
    property alias keyDialog: keyDialog

    function choose(ssid) {
        backend.wifiRepeaterNetworkName = ssid;
        page.StackView.view.pop(null);
    }

    // The window's message dialog.
    property var showMessage: function (title, text) { ApplicationWindow.window.showMessage(title, text); }

    function networkClicked(row) {
        if (!row.secured || row.encryption === "WEP") {
            showMessage("Réseau non valide", "Vous ne pouvez pas choisir un réseau ouvert ou utilisant une clé WEP.");
        } else if (!row.profile) {
            keyDialog.openFor(row.name);
        } else {
            choose(row.name);
        }
    }

    Component.onCompleted: backend.scanWifiNetworks()

    Connections {
        target: backend
        function onWifiNetworkModelChanged() { page.scanned = true; }
    }

    // A scan that never reports (the adapter went away) leaves the page usable.
    Timer {
        interval: 15000
        running: !page.scanned
        onTriggered: page.scanned = true
    }

    header: BannerHeader {
        id: banner
        icon: MaterialIcons.icons.router
        title: "Point d'accès Wi-Fi"
        busy: !page.scanned
        implicitHeight: page.scanned ? 150 : page.height
        onBack: page.StackView.view.pop()

        Behavior on implicitHeight {
            NumberAnimation { duration: 1000; easing.type: Easing.OutElastic; easing.amplitude: 1.0; easing.period: 0.6 }
        }
    }

    Label {
        objectName: "noNetworks"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: page.scanned && networkList.count === 0
        text: "Aucun réseau Wi-Fi à proximité."
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Material.hintTextColor
    }

    ListView {
        id: networkList
        objectName: "networkList"
        anchors.fill: parent
        visible: page.scanned
        clip: true
        model: backend.wifiNetworkModel
        ScrollIndicator.vertical: ScrollIndicator {}

        delegate: CustomItem {
            objectName: "networkRow" + index
            width: networkList.width
            leadingIcon: model.signal < 33 ? "qrc:/resources/images/signal_1.png"
                       : model.signal < 66 ? "qrc:/resources/images/signal_2.png"
                       : MaterialIcons.icons.wifi
            title: model.name
            description: model.connected ? "Connecté" : model.profile ? "Prêt à connecter" : ""
            secondDescription: !model.secured ? "Ouvert"
                             : model.encryption === "WEP" ? "WEP"
                             : model.authentication + "/" + model.encryption
            trailingIcon: model.secured ? MaterialIcons.icons.lock : MaterialIcons.icons.lock_open
            trailingIconSize: 20
            onClicked: page.networkClicked(backend.wifiNetworkModel.get(index))
        }
    }

    CustomDialog {
        id: keyDialog
        objectName: "keyDialog"

        property string ssid: ""
        property var keyStatus: ({ valid: false, text: "" })
        property alias keyField: keyField

        function openFor(name) {
            ssid = name;
            keyField.text = backend.wifiRepeaterNetworkKey;
            open();
        }

        function check() {
            keyStatus = Validation.passphrase(keyField.text);
        }

        function store() {
            if (!keyStatus.valid)
                return;
            backend.wifiRepeaterNetworkName = ssid;
            backend.wifiRepeaterNetworkKey = keyField.text;
            close();
            page.StackView.view.pop(null);
        }

        width: 300
        title: ssid
        offeredButtons: keyStatus.valid ? (Dialog.Ok | Dialog.Cancel) : Dialog.Cancel
        onAboutToShow: {
            check();
            keyField.forceActiveFocus();
        }
        onAccepted: store()

        RowLayout {
            width: parent.width
            spacing: 10

            Label { text: "Mot de passe" }
            TextField {
                id: keyField
                objectName: "repeaterKeyField"
                Layout.fillWidth: true
                onTextChanged: keyDialog.check()
                Keys.onReturnPressed: keyDialog.store()
                Keys.onEnterPressed: keyDialog.store()
            }
            IconToolTip {
                objectName: "repeaterKeyStatus"
                status: keyDialog.keyStatus.valid
                text: keyDialog.keyStatus.text
            }
        }
    }
}
