// SPDX-License-Identifier: GPL-3.0-or-later
// CustomItem2: a tile with a title (and an optional small icon) over a large accent value.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

ItemDelegate {
    id: root

    property string title: ""
    property string tileIcon: ""
    property string value: ""

    padding: 12

    background: Rectangle {
        color: root.down ? "#f0f0f0" : "white"
        radius: 4
    }

    contentItem: ColumnLayout {
        spacing: 4

        RowLayout {
            spacing: 6
            Icon {
                visible: root.tileIcon.length > 0
                source: root.tileIcon
                size: 18
                color: Material.hintTextColor
            }
            Label {
                Layout.fillWidth: true
                text: root.title
                elide: Text.ElideRight
                color: Material.foreground
            }
        }
        Label {
            text: root.value
            font.pixelSize: 18
            color: Material.accent
        }
    }
}
