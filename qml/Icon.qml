// SPDX-License-Identifier: GPL-3.0-or-later
// Icon: a glyph of the icon font (a one-character string) or an image (any other string).
import QtQuick 2.15
import QtQuick.Controls.Material 2.15

Item {
    id: root

    property string source: ""
    property int size: 24
    property color color: Material.foreground

    readonly property bool isGlyph: source.length === 1

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        visible: root.isGlyph
        text: root.isGlyph ? root.source : ""
        font.family: "Material Icons"
        font.pixelSize: root.size
        color: root.color
    }

    Image {
        anchors.fill: parent
        visible: !root.isGlyph && root.source.length > 0
        source: root.isGlyph ? "" : root.source
        sourceSize.width: root.size
        sourceSize.height: root.size
        fillMode: Image.PreserveAspectFit
    }
}
