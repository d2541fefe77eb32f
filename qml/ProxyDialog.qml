// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy credentials dialog: stores the user name and password, then lets the waiting request go on.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

CustomDialog {
    id: root

    width: 300
    title: "Authentification Proxy"
    offeredButtons: Dialog.Ok | Dialog.Cancel

    ColumnLayout {
        width: parent.width
        spacing: 8

        TextField {
            id: userField
            objectName: "proxyUserField"
            Layout.fillWidth: true
            placeholderText: "Nom d'utilisateur"
            focus: true
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
        TextField {
            id: passwordField
            objectName: "proxyPasswordField"
            Layout.fillWidth: true
            placeholderText: "Mot de passe"
            echoMode: TextInput.Password
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
    }

    onAboutToShow: {
        userField.text = backend.networkSettings.proxyUsername;
        passwordField.text = backend.networkSettings.proxyPassword;
        userField.forceActiveFocus();
    }
    onAccepted: {
        backend.networkSettings.proxyUsername = userField.text;
        backend.networkSettings.proxyPassword = passwordField.text;
        backend.exitEventLoop(0);
    }
    onRejected: backend.exitEventLoop(1)
}
