// SPDX-License-Identifier: GPL-3.0-or-later
// The Internet interface page: the adapter whose connection is shared, or none.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Icons.js" as Icons
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "publicInterfacePage"

    function choose(name) {
        backend.publicNetworkInterfaceName = name;
        page.StackView.view.pop();
    }

    header: BannerHeader {
        icon: MaterialIcons.icons.cloud
        title: "Internet"
        onBack: page.StackView.view.pop()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: parent.width

            SwitchDelegate {
                objectName: "runningSwitch"
                width: parent.width
                text: "Connexions actives seules"
                checked: backend.runningInterfaces
                onToggled: backend.runningInterfaces = checked
            }
            Separator { width: parent.width }
            CustomItem {
                objectName: "noSharingRow"
                leadingIcon: MaterialIcons.icons.cloud_off
                title: "Ne pas partager Internet"
                description: "Les utilisateurs n'auront pas accès à Internet"
                onClicked: page.choose("nosharing")
            }
            Repeater {
                model: backend.networkInterfaceModel
                delegate: CustomItem {
                    objectName: "interfaceRow_" + model.name
                    visible: !backend.runningInterfaces || model.running
                    leadingIcon: Icons.interfaceIcon(model.type)
                    title: model.humanReadableName
                    description: model.description
                    onClicked: page.choose(model.name)
                }
            }
        }
    }
}
