// SPDX-License-Identifier: GPL-3.0-or-later
// The repeater interface page: the wireless adapter that joins the upstream network.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "repeaterInterfacePage"

    header: TitleBar {
        title: "Choisissez une interface Wi-Fi"
        onBack: page.StackView.view.pop()
    }

    // The wireless rows of the interface model.
    property int wirelessCount: {
        var model = backend.networkInterfaceModel;
        var count = 0;
        for (var i = 0; i < model.rowCount(); ++i)
            if (model.get(i).type === "wireless")
                ++count;
        return count;
    }

    Label {
        objectName: "noWirelessInterface"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: page.wirelessCount === 0
        text: "Aucune interface Wi-Fi n'a été détectée sur votre ordinateur."
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Material.hintTextColor
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true

        Column {
            id: column
            width: parent.width

            Repeater {
                model: backend.networkInterfaceModel
                delegate: CustomItem {
                    objectName: "interfaceRow_" + model.name
                    visible: model.type === "wireless"
                    leadingIcon: MaterialIcons.icons.wifi
                    title: model.humanReadableName
                    description: model.description
                    onClicked: {
                        backend.wifiRepeaterNetworkInterfaceName = model.name;
                        page.StackView.view.push("qrc:/qml/WiFiRepeaterNetworkPage.qml");
                    }
                }
            }
        }
    }
}
