// SPDX-License-Identifier: GPL-3.0-or-later
// The users page: every device connected to the hotspot.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "Icons.js" as Icons
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "userPage"

    header: TitleBar {
        title: "Utilisateurs"
        onBack: page.StackView.view.pop()
    }

    Label {
        objectName: "noUsers"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: userList.count === 0
        text: "Aucun utilisateur ne s'est encore connecté à votre réseau."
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
        ScrollIndicator.vertical: ScrollIndicator {}

        delegate: CustomItem {
            width: userList.width
            leadingIcon: Icons.userIcon(model.device)
            title: model.hostname
            description: model.vendor
            secondDescription: model.address
            trailingIcon: model.idle ? MaterialIcons.icons.schedule : ""
            trailingIconSize: 16
            onClicked: page.StackView.view.pop()
        }
    }
}
