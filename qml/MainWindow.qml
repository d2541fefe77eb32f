// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one window: the page stack, the error banner and the window-wide dialogs.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import BackEnd 1.0
import Update 1.0
import "Icons.js" as Icons

ApplicationWindow {
    id: window
    objectName: "mainWindow"

    visible: true
    width: 400
    height: 500
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 500
    maximumHeight: 500
    title: "Tarnwick"

    // Icons of the interface types and of the device kinds.
    readonly property var interfaceIcons: Icons.interfaceIcons
    readonly property var userIcons: Icons.userIcons

    property alias stackView: stackView
    property alias proxyDialog: proxyDialog
    property alias updateDialog: updateDialog
    property alias messageDialog: messageDialog

    // Fills the message dialog and opens it; without buttons it offers OK.
    function showMessage(title, text, buttons, accepted, rejected, customButtons) {
        messageDialog.title = title;
        messageDialog.text = text;
        messageDialog.offeredButtons = buttons !== undefined ? buttons : Dialog.Ok;
        messageDialog.acceptedAction = accepted || null;
        messageDialog.rejectedAction = rejected || null;
        messageDialog.customButtons = customButtons || [];
        messageDialog.open();
    }

    FontLoader {
        source: "qrc:/resources/fonts/MaterialIcons-Regular.ttf"
    }

    StackView {
        id: stackView
        objectName: "stackView"
        anchors.fill: parent
        initialItem: "qrc:/qml/HomePage.qml"
    }

    Shortcut {
        sequences: ["Esc", "Back"]
        enabled: stackView.depth > 1
        onActivated: stackView.pop()
    }

    footer: Pane {
        id: errorBanner
        objectName: "errorBanner"

        property real shown: 0

        height: Math.round(implicitHeight * shown)
        visible: shown > 0
        clip: true
        padding: 10
        Material.background: "#616161"
        Material.elevation: 0

        Label {
            objectName: "errorText"
            width: parent.width
            text: backend.error
            wrapMode: Text.Wrap
            color: "white"
        }

        SequentialAnimation {
            id: errorAnimation
            NumberAnimation { target: errorBanner; property: "shown"; to: 1; duration: 500; easing.type: Easing.InOutQuad }
            PauseAnimation { duration: 5000 }
            NumberAnimation { target: errorBanner; property: "shown"; to: 0; duration: 500; easing.type: Easing.InOutQuad }
        }

        function replay() {
            errorAnimation.stop();
            shown = 0;
            errorAnimation.start();
        }
    }

    onClosing: function (close) {
        if (backend.state === BackEnd.Stopped)
            return;
        close.accepted = false;
        showMessage("Êtes-vous sûr ?",
                    "Le partage de connexion est actif, souhaitez-vous vraiment quitter Tarnwick ?",
                    Dialog.Yes | Dialog.No, function () { backend.terminate(); });
    }

    Connections {
        target: backend
        function onErrorChanged() { errorBanner.replay(); }
        function onInstanceStarted() {
            window.show();
            window.raise();
            window.requestActivate();
        }
        function onProxyAuthenticationRequired() { proxyDialog.open(); }
        function onStateChanged() { stackView.pop(null); }
    }

    Connections {
        target: backend.update
        function onStatusChanged() {
            if (backend.update.status === Update.UpdateAvailable)
                updateDialog.open();
        }
    }

    CustomDialog {
        id: messageDialog
        objectName: "messageDialog"

        property alias text: messageText.text
        property var acceptedAction: null
        property var rejectedAction: null

        width: 300
        offeredButtons: Dialog.Ok

        Label {
            id: messageText
            objectName: "messageText"
            width: parent.width
            wrapMode: Text.Wrap
        }

        onAccepted: if (acceptedAction) acceptedAction()
        onRejected: if (rejectedAction) rejectedAction()
    }

    ProxyDialog {
        id: proxyDialog
        objectName: "proxyDialog"
    }

    UpdateDialog {
        id: updateDialog
        objectName: "updateDialog"
        update: backend.update
    }
}
