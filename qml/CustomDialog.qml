// SPDX-License-Identifier: GPL-3.0-or-later
// CustomDialog: a dialog whose extra buttons are made from a list of {text, role, onClicked}.
import QtQuick 2.15
import QtQuick.Controls 2.15

Dialog {
    id: root

    // Each entry: { text: "...", role: DialogButtonBox.AcceptRole, onClicked: function() {} }.
    // A new list replaces the previous extra buttons.
    property var customButtons: []
    property var madeButtons: []

    modal: true
    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)

    Component {
        id: buttonComponent
        Button {
            property var clickAction: null
            flat: true
            onClicked: if (clickAction) clickAction()
        }
    }

    function rebuildButtons() {
        var box = root.footer;
        for (var i = 0; i < madeButtons.length; ++i) {
            if (box)
                box.removeItem(madeButtons[i]);
            madeButtons[i].destroy();
        }
        var made = [];
        for (var j = 0; j < customButtons.length; ++j) {
            var entry = customButtons[j];
            var button = buttonComponent.createObject(null, {
                text: entry.text,
                clickAction: entry.onClicked || null
            });
            button.DialogButtonBox.buttonRole = entry.role !== undefined ? entry.role : DialogButtonBox.ActionRole;
            if (box)
                box.addItem(button);
            made.push(button);
        }
        madeButtons = made;
    }

    onCustomButtonsChanged: rebuildButtons()
    Component.onCompleted: rebuildButtons()
}
