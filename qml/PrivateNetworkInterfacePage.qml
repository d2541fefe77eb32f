// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing interface page: the program's own access point, a wired adapter or an ad hoc network.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Icons.js" as Icons
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "privateInterfacePage"

    property alias wirelessDialog: wirelessDialog

    header: BannerHeader {
        icon: MaterialIcons.icons.screen_share
        title: "Partage"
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

            CustomItem {
                objectName: "accessPointRow"
                enabled: backend.accessPointAvailable
                leadingIcon: MaterialIcons.icons.wifi_tethering
                title: "Point d'accès sans-fil"
                description: backend.accessPointAvailable ? "Recommandé" : "Non disponible"
                onClicked: wirelessDialog.openFor("accesspoint")
            }
            Repeater {
                model: backend.networkInterfaceModel
                delegate: CustomItem {
                    objectName: "interfaceRow_" + model.name
                    visible: model.name !== backend.publicNetworkInterfaceName
                             && (model.type === "ethernet" || model.adhoc)
                    leadingIcon: model.adhoc ? MaterialIcons.icons.link : Icons.interfaceIcon(model.type)
                    title: model.humanReadableName
                    description: model.description
                    onClicked: {
                        if (model.type === "wireless") {
                            wirelessDialog.openFor(model.name);
                        } else {
                            backend.privateNetworkInterfaceName = model.name;
                            page.StackView.view.pop();
                        }
                    }
                }
            }
        }
    }

    WirelessSettingsDialog {
        id: wirelessDialog
        onChosen: page.StackView.view.pop()
    }
}
