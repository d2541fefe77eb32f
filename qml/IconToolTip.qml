// SPDX-License-Identifier: GPL-3.0-or-later
// IconToolTip: a status icon (valid in the accent colour, else an error mark) with its text on hover.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "MaterialIcons.js" as MaterialIcons

Icon {
    id: root

    property bool status: false
    property string text: ""

    size: 20
    source: status ? MaterialIcons.icons.check_circle : MaterialIcons.icons.error
    color: status ? Material.accent : Material.foreground

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    // Above the icon, its right edge on the icon's, so it stays inside a dialog at the right.
    ToolTip {
        parent: root
        visible: hover.containsMouse && root.text.length > 0
        text: root.text
        x: root.width - width
        y: -height - 6
    }
}
