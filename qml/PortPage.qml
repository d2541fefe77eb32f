// SPDX-License-Identifier: GPL-3.0-or-later
// The ports page: the UPnP server's status and the port mappings, removed with a swipe action.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "portPage"

    // The status row: the first rule that applies.
    property string statusDescription: ""
    property string statusSecondDescription: ""
    property string statusIcon: ""
    property bool canAdd: true

    function refreshStatus() {
        if (backend.upnpClientStarted) {
            statusDescription = backend.upnpClientRemoteAddress;
            statusSecondDescription = backend.upnpClientServerName;
            statusIcon = MaterialIcons.icons.cloud_done;
            canAdd = true;
        } else if (backend.wifiRepeaterEnabled || backend.networkMode === "bridge") {
            statusDescription = "";
            statusSecondDescription = "Introuvable";
            statusIcon = MaterialIcons.icons.visibility_off;
            canAdd = false;
        } else if (backend.upnpEnabled) {
            statusDescription = backend.upnpServerRemoteAddress;
            statusSecondDescription = "Local";
            statusIcon = MaterialIcons.icons.cloud_off;
            canAdd = true;
        } else {
            statusDescription = "";
            statusSecondDescription = "Désactivé";
            statusIcon = MaterialIcons.icons.info_outline;
            canAdd = true;
        }
    }

    Component.onCompleted: refreshStatus()

    Connections {
        target: backend
        function onUpnpClientStartedChanged() { page.refreshStatus(); }
        function onUpnpClientRemoteAddressChanged() { page.refreshStatus(); }
        function onUpnpClientServerNameChanged() { page.refreshStatus(); }
        function onUpnpServerRemoteAddressChanged() { page.refreshStatus(); }
    }

    header: TitleBar {
        title: "Ports"
        onBack: page.StackView.view.pop()

        ToolButton {
            objectName: "addPortButton"
            enabled: page.canAdd
            font.family: "Material Icons"
            font.pixelSize: 24
            text: MaterialIcons.icons.add
            onClicked: page.StackView.view.push("qrc:/qml/AddPortPage.qml")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CustomItem {
            objectName: "upnpStatus"
            Layout.fillWidth: true
            hoverEnabled: false
            down: false
            focusPolicy: Qt.NoFocus
            title: "Serveur UPnP"
            description: page.statusDescription
            secondDescription: page.statusSecondDescription
            trailingIcon: page.statusIcon
            trailingIconSize: 20
        }

        Separator { Layout.fillWidth: true }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "noPorts"
                anchors.centerIn: parent
                width: parent.width - 40
                visible: portList.count === 0
                text: "Aucun port ouvert. Cliquez sur l'icône en haut à droite pour en ajouter ou laissez vos périphériques en ajouter automatiquement grâce à l'UPnP."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Material.hintTextColor
            }

            ListView {
                id: portList
                objectName: "portList"
                anchors.fill: parent
                clip: true
                model: backend.portModel
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: SwipeDelegate {
                    id: row
                    objectName: "portRow" + index
                    width: portList.width
                    padding: 0

                    contentItem: CustomItem {
                        hoverEnabled: false
                        title: model.description
                        description: model.external + " -> " + model.internal
                        secondDescription: model.protocol
                        trailingIcon: model.enabled ? MaterialIcons.icons.check : MaterialIcons.icons.close
                        trailingIconSize: 20
                        onClicked: {
                            if (row.swipe.position === 0)
                                row.swipe.open(SwipeDelegate.Right);
                            else
                                row.swipe.close();
                        }
                    }

                    // The delegate takes the presses on its swipe items (they may start a
                    // swipe) and reports a click through its attached signal.
                    swipe.right: Label {
                        id: deleteAction
                        objectName: "deletePortButton"
                        anchors.right: parent.right
                        height: parent.height
                        leftPadding: 16
                        rightPadding: 16
                        verticalAlignment: Label.AlignVCenter
                        text: "Supprimer"
                        color: "white"
                        font.capitalization: Font.AllUppercase
                        font.weight: Font.Medium
                        // The label's own attached state: an attached object on the rectangle
                        // would take the label's clicks.
                        background: Rectangle { color: deleteAction.SwipeDelegate.pressed ? "#d32f2f" : "#f44336" }
                        SwipeDelegate.onClicked: backend.deletePort(index)
                    }
                }
            }
        }
    }
}
