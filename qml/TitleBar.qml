// SPDX-License-Identifier: GPL-3.0-or-later
// TitleBar: a page's tool bar with a back button, a title and optional buttons at the right.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons

ToolBar {
    id: root

    Material.foreground: "white"

    property string title: ""
    // Buttons at the right.
    default property alias actions: trailing.data

    signal back()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ToolButton {
            objectName: "backButton"
            font.family: "Material Icons"
            font.pixelSize: 24
            text: MaterialIcons.icons.arrow_back
            onClicked: root.back()
        }
        Label {
            Layout.fillWidth: true
            text: root.title
            elide: Text.ElideRight
            font.pixelSize: 18
            verticalAlignment: Text.AlignVCenter
        }
        Row {
            id: trailing
        }
    }
}
