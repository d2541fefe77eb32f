// SPDX-License-Identifier: GPL-3.0-or-later
// CustomDialog: a dialog whose buttons are the offered standard ones, in French, and extra
// buttons made from a list of {text, role, onClicked}.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

Dialog {
    id: root

    // The standard buttons offered (Dialog.Ok, Dialog.Cancel, Dialog.Yes, Dialog.No, Dialog.Close).
    // Changing the set while the dialog shows is safe: the button row is rebuilt.
    property int offeredButtons: Dialog.NoButton
    // Extra buttons, before the standard ones: { text: "...", role: DialogButtonBox.AcceptRole,
    // onClicked: function() {} }. A new list replaces the previous extra buttons.
    property var customButtons: []

    // Dismissive buttons first, the affirmative one last.
    readonly property var standardEntries: [
        { flag: Dialog.Cancel, text: "Annuler", role: DialogButtonBox.RejectRole },
        { flag: Dialog.No, text: "Non", role: DialogButtonBox.RejectRole },
        { flag: Dialog.Close, text: "Fermer", role: DialogButtonBox.RejectRole },
        { flag: Dialog.Ok, text: "OK", role: DialogButtonBox.AcceptRole },
        { flag: Dialog.Yes, text: "Oui", role: DialogButtonBox.AcceptRole }
    ]
    readonly property var buttonEntries: {
        var entries = [];
        for (var i = 0; i < customButtons.length; ++i)
            entries.push(customButtons[i]);
        for (var j = 0; j < standardEntries.length; ++j)
            if (offeredButtons & standardEntries[j].flag)
                entries.push(standardEntries[j]);
        return entries;
    }
    // Whether an affirmative standard button is offered (Return accepts only then).
    readonly property bool canAccept: (offeredButtons & (Dialog.Ok | Dialog.Yes)) !== 0

    modal: true
    focus: true
    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)

    function press(entry) {
        if (entry.onClicked)
            entry.onClicked();
        if (entry.role === DialogButtonBox.AcceptRole || entry.role === DialogButtonBox.YesRole)
            accept();
        else if (entry.role === DialogButtonBox.RejectRole || entry.role === DialogButtonBox.NoRole)
            reject();
    }

    footer: Item {
        implicitHeight: buttonRow.count > 0 ? 52 : 0
        implicitWidth: row.implicitWidth + 16

        RowLayout {
            id: row
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Repeater {
                id: buttonRow
                model: root.buttonEntries
                delegate: Button {
                    objectName: "dialogButton_" + modelData.text
                    flat: true
                    text: modelData.text
                    Material.foreground: Material.accent
                    onClicked: root.press(modelData)
                }
            }
        }
    }
}
