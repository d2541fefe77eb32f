// SPDX-License-Identifier: GPL-3.0-or-later
// CustomItem: a list row with an optional leading icon, a title over a grey description, a grey
// text at the right, a notification badge and a trailing icon.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

ItemDelegate {
    id: root

    property string leadingIcon: ""
    property int leadingIconSize: 24
    property color leadingIconColor: Material.accent
    property string title: ""
    property string description: ""
    property string secondDescription: ""
    property string notification: ""
    property string trailingIcon: ""
    property int trailingIconSize: 24
    property color trailingIconColor: Material.foreground

    width: parent ? parent.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10

    contentItem: RowLayout {
        spacing: 16

        Icon {
            visible: root.leadingIcon.length > 0
            source: root.leadingIcon
            size: root.leadingIconSize
            color: root.enabled ? root.leadingIconColor : Material.hintTextColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: root.title
                elide: Text.ElideRight
                color: root.enabled ? Material.foreground : Material.hintTextColor
            }
            Label {
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.description
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Material.hintTextColor
            }
        }

        Label {
            visible: text.length > 0
            text: root.secondDescription
            elide: Text.ElideRight
            Layout.maximumWidth: root.availableWidth / 2
            font.pixelSize: 12
            color: Material.hintTextColor
        }

        Rectangle {
            visible: root.notification.length > 0
            implicitWidth: Math.max(badgeText.implicitWidth + 8, 16)
            implicitHeight: 16
            radius: 8
            color: Material.accent

            Text {
                id: badgeText
                anchors.centerIn: parent
                text: root.notification
                color: "white"
                font.pixelSize: 10
            }
        }

        Icon {
            visible: root.trailingIcon.length > 0
            source: root.trailingIcon
            size: root.trailingIconSize
            color: root.enabled ? root.trailingIconColor : Material.hintTextColor
        }
    }
}
