// SPDX-License-Identifier: GPL-3.0-or-later
// BannerHeader: a tall page header with a back button, a large accent icon and a title.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons

ToolBar {
    id: root

    Material.foreground: "white"

    property string icon: ""
    property string title: ""
    // Shown under the title while something is on its way (a scan, say).
    property bool busy: false
    // Buttons at the right of the back button's row.
    default property alias actions: trailing.data

    signal back()

    implicitHeight: 150

    ToolButton {
        objectName: "backButton"
        anchors.left: parent.left
        anchors.top: parent.top
        font.family: "Material Icons"
        font.pixelSize: 24
        text: MaterialIcons.icons.arrow_back
        onClicked: root.back()
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.top: parent.top
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 4

        Icon {
            Layout.alignment: Qt.AlignHCenter
            source: root.icon
            size: 64
            color: Material.accent
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: root.title
            font.pixelSize: 20
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: root.busy
            running: root.busy
        }
    }
}
