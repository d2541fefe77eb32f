// SPDX-License-Identifier: GPL-3.0-or-later
// The home page: the start button, the chosen interfaces or the repeater, and while sharing
// the traffic graph with the user and port counts.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import BackEnd 1.0
import CustomPlotItem 1.0
import "Icons.js" as Icons
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "homePage"

    // The rows of the interface model that the stored names designate; empty maps when not found.
    property var publicInterface: ({})
    property var privateInterface: ({})
    property var repeaterInterface: ({})

    readonly property bool noSharing: backend.publicNetworkInterfaceName === "nosharing"
    readonly property bool accessPoint: backend.privateNetworkInterfaceName === "accesspoint" && backend.accessPointAvailable
    readonly property bool publicFound: publicInterface.name !== undefined
    readonly property bool privateFound: privateInterface.name !== undefined
    readonly property bool repeaterFound: repeaterInterface.name !== undefined
    readonly property bool repeaterOn: backend.accessPointAvailable && backend.wifiRepeaterEnabled
    readonly property bool repeaterChosen: repeaterFound && backend.wifiRepeaterNetworkName.length > 0
    readonly property bool sharing: backend.state === BackEnd.Started || backend.state === BackEnd.Stopping

    function findInterfaces() {
        var found = { pub: {}, priv: {}, rep: {} };
        var model = backend.networkInterfaceModel;
        for (var i = 0; i < model.rowCount(); ++i) {
            var row = model.get(i);
            if (row.name === backend.publicNetworkInterfaceName)
                found.pub = row;
            else if (row.name === backend.privateNetworkInterfaceName)
                found.priv = row;
            if (row.name === backend.wifiRepeaterNetworkInterfaceName)
                found.rep = row;
        }
        publicInterface = found.pub;
        privateInterface = found.priv;
        repeaterInterface = found.rep;
    }

    // The first rule that applies: choose what is missing, else start (or stop).
    function startClicked() {
        if (repeaterSwitch.checked && !repeaterChosen)
            StackView.view.push("qrc:/qml/WiFiRepeaterInterfacePage.qml");
        else if (!noSharing && !publicFound)
            StackView.view.push("qrc:/qml/PublicNetworkInterfacePage.qml");
        else if (!accessPoint && !privateFound)
            StackView.view.push("qrc:/qml/PrivateNetworkInterfacePage.qml");
        else
            backend.startStop();
    }

    Component.onCompleted: findInterfaces()

    Connections {
        target: backend
        function onNetworkInterfaceModelChanged() { page.findInterfaces(); }
        function onPublicNetworkInterfaceNameChanged() { page.findInterfaces(); }
        function onPrivateNetworkInterfaceNameChanged() { page.findInterfaces(); }
        function onWifiRepeaterNetworkInterfaceNameChanged() { page.findInterfaces(); }
    }

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: "#29323c" }
            GradientStop { position: 1; color: "#485563" }
        }
    }

    header: ToolBar {
        Material.background: "transparent"
        Material.foreground: "white"
        Material.elevation: 0

        RowLayout {
            anchors.fill: parent

            Item { Layout.fillWidth: true }

            ToolButton {
                id: tuneButton
                objectName: "tuneButton"
                visible: backend.state === BackEnd.Stopped
                font.family: "Material Icons"
                font.pixelSize: 24
                text: MaterialIcons.icons.tune
                onClicked: tuneMenu.open()

                Menu {
                    id: tuneMenu
                    objectName: "tuneMenu"
                    y: tuneButton.height
                    x: tuneButton.width - width

                    MenuItem {
                        objectName: "optionsMenuItem"
                        text: "Options de partage"
                        onTriggered: page.StackView.view.push("qrc:/qml/OptionsPage.qml")
                    }
                    MenuItem {
                        objectName: "networkSettingsMenuItem"
                        text: "Paramètres réseau"
                        onTriggered: page.StackView.view.push("qrc:/qml/NetworkSettingsPage.qml")
                    }
                }
            }
        }
    }

    Image {
        id: logo
        objectName: "logo"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 60 - page.header.height
        source: "qrc:/resources/images/logo.png"
    }

    ColumnLayout {
        objectName: "startingIndicator"
        visible: backend.state === BackEnd.Starting
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: logo.bottom
        anchors.bottom: bottomColumn.top
        anchors.margins: 10
        spacing: 8

        Item { Layout.fillHeight: true }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
            Material.accent: "white"
        }
        Label {
            objectName: "startingText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: backend.startingText
            color: "white"
        }
        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        id: bottomColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 8

        Button {
            id: startButton
            objectName: "startButton"
            Layout.fillWidth: true
            highlighted: false
            enabled: backend.state !== BackEnd.Stopping
            Material.background: "white"
            Material.foreground: Material.accent
            font.pixelSize: 15
            text: {
                switch (backend.state) {
                case BackEnd.Starting: return "Annuler";
                case BackEnd.Started: return "Arrêter";
                case BackEnd.Stopping: return "Arrêt...";
                default: return "Démarrer";
                }
            }
            onClicked: page.startClicked()
        }

        CustomPane {
            objectName: "choicePane"
            Layout.fillWidth: true
            visible: !page.sharing

            ColumnLayout {
                width: parent.width
                spacing: 0

                SwitchDelegate {
                    id: repeaterSwitch
                    objectName: "repeaterSwitch"
                    Layout.fillWidth: true
                    text: "Répéteur Wi-Fi"
                    enabled: backend.accessPointAvailable
                    checked: page.repeaterOn
                    onToggled: backend.wifiRepeaterEnabled = checked
                }

                Separator { Layout.fillWidth: true }

                Item {
                    id: strip
                    Layout.fillWidth: true
                    implicitHeight: leftPanel.implicitHeight
                    clip: true

                    Row {
                        x: repeaterSwitch.checked ? -strip.width : 0
                        Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }

                        Column {
                            id: leftPanel
                            width: strip.width

                            CustomItem {
                                objectName: "internetRow"
                                width: parent.width
                                title: "Internet"
                                description: page.noSharing ? "Ne pas partager Internet"
                                           : page.publicFound ? page.publicInterface.humanReadableName
                                           : "Cliquez ici pour choisir une interface réseau"
                                trailingIcon: page.noSharing ? MaterialIcons.icons.cloud_off
                                            : page.publicFound ? Icons.interfaceIcon(page.publicInterface.type)
                                            : MaterialIcons.icons.cloud
                                onClicked: page.StackView.view.push("qrc:/qml/PublicNetworkInterfacePage.qml")
                            }
                            Separator { width: parent.width }
                            CustomItem {
                                objectName: "sharingRow"
                                width: parent.width
                                title: "Partage"
                                description: page.accessPoint ? "Point d'accès sans-fil"
                                           : page.privateFound ? page.privateInterface.humanReadableName
                                           : "Cliquez ici pour choisir une interface réseau"
                                secondDescription: page.accessPoint || (page.privateFound && page.privateInterface.type === "wireless")
                                                   ? backend.networkName : ""
                                trailingIcon: page.accessPoint ? MaterialIcons.icons.wifi_tethering
                                            : !page.privateFound ? MaterialIcons.icons.screen_share
                                            : page.privateInterface.adhoc ? MaterialIcons.icons.link
                                            : Icons.interfaceIcon(page.privateInterface.type)
                                onClicked: page.StackView.view.push("qrc:/qml/PrivateNetworkInterfacePage.qml")
                            }
                        }

                        Column {
                            width: strip.width

                            CustomItem {
                                objectName: "repeaterRow"
                                width: parent.width
                                title: "Point d'accès Wi-Fi"
                                description: page.repeaterChosen ? page.repeaterInterface.humanReadableName
                                                                 : "Cliquez ici pour en choisir un"
                                secondDescription: backend.wifiRepeaterNetworkName
                                trailingIcon: MaterialIcons.icons.router
                                onClicked: page.StackView.view.push("qrc:/qml/WiFiRepeaterInterfacePage.qml")
                            }
                        }
                    }
                }
            }
        }

        CustomPane {
            objectName: "trafficPane"
            Layout.fillWidth: true
            visible: page.sharing
            padding: 10

            ColumnLayout {
                width: parent.width
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Rectangle { width: 10; height: 10; radius: 5; color: "#485563" }
                    Label { text: "Reçu"; font.pixelSize: 12 }
                    Item { width: 6 }
                    Rectangle { width: 10; height: 10; radius: 5; color: "#e91e63" }
                    Label { text: "Envoyé"; font.pixelSize: 12 }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "bytesText"
                        text: backend.bytesText
                        font.pixelSize: 12
                        color: Material.hintTextColor
                    }
                }

                CustomPlotItem {
                    objectName: "trafficPlot"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 80
                    customPlot: backend.customPlot
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: page.sharing
            spacing: 6

            CustomItem2 {
                objectName: "usersTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Utilisateurs"
                value: backend.userModel ? backend.userModel.rowCount() : 0
                onClicked: page.StackView.view.push("qrc:/qml/UserPage.qml")
            }
            CustomItem2 {
                objectName: "portsTile"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Ports"
                value: backend.portModel ? backend.portModel.rowCount() : 0
                onClicked: page.StackView.view.push("qrc:/qml/PortPage.qml")
            }
        }
    }
}
