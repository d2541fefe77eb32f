// SPDX-License-Identifier: GPL-3.0-or-later
// The add-port page: choose a user, then describe the port to open for it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "Icons.js" as Icons

Page {
    id: page
    objectName: "addPortPage"

    property alias dialog: portDialog

    header: TitleBar {
        title: "Choisissez un utilisateur"
        onBack: page.StackView.view.pop()
    }

    Label {
        objectName: "noUsers"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: userList.count === 0
        text: "Au moins un utilisateur doit être connecté pour ajouter un port."
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Material.hintTextColor
    }

    ListView {
        id: userList
        objectName: "userList"
        anchors.fill: parent
        clip: true
        model: backend.userModel

        delegate: CustomItem {
            objectName: "userRow" + index
            width: userList.width
            leadingIcon: Icons.userIcon(model.device)
            title: model.hostname
            description: model.vendor
            secondDescription: model.address
            onClicked: portDialog.openFor(model.address)
        }
    }

    CustomDialog {
        id: portDialog
        objectName: "addPortDialog"

        property string address: ""
        readonly property bool complete: externalField.acceptableInput && internalField.acceptableInput

        function openFor(userAddress) {
            address = userAddress;
            descriptionField.text = "";
            externalField.text = "";
            internalField.text = "";
            protocolBox.currentIndex = 0;
            open();
        }

        function add() {
            if (!complete)
                return;
            backend.addPort(address, descriptionField.text, parseInt(internalField.text, 10),
                            parseInt(externalField.text, 10), protocolBox.currentText);
            close();
            page.StackView.view.pop();
        }

        width: 300
        title: "Ajouter un port"
        offeredButtons: complete ? (Dialog.Ok | Dialog.Cancel) : Dialog.Cancel
        onAccepted: add()
        onAboutToShow: descriptionField.forceActiveFocus()

        GridLayout {
            width: parent.width
            columns: 2
            columnSpacing: 8

            TextField {
                id: descriptionField
                objectName: "descriptionField"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                placeholderText: "Description"
                Keys.onReturnPressed: portDialog.add()
                Keys.onEnterPressed: portDialog.add()
            }
            TextField {
                id: externalField
                objectName: "externalPortField"
                Layout.fillWidth: true
                placeholderText: "Port externe"
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 1; top: 65535 }
                onTextEdited: internalField.text = text
                Keys.onReturnPressed: portDialog.add()
                Keys.onEnterPressed: portDialog.add()
            }
            ComboBox {
                id: protocolBox
                objectName: "protocolBox"
                Layout.preferredWidth: 90
                model: ["TCP", "UDP"]
            }
            TextField {
                id: internalField
                objectName: "internalPortField"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                placeholderText: "Port interne"
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 1; top: 65535 }
                Keys.onReturnPressed: portDialog.add()
                Keys.onEnterPressed: portDialog.add()
            }
        }
    }
}
