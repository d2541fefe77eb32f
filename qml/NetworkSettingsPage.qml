// SPDX-License-Identifier: GPL-3.0-or-later
// The network settings page: how the program reaches its update service (secure connection, proxy).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons
import "Validation.js" as Validation

Page {
    id: page
    objectName: "networkSettingsPage"

    readonly property var settings: backend.networkSettings
    // A proxy with a host needs a port.
    readonly property bool canStore: systemProxyBox.checked
        || ((httpHostField.text.length === 0 || httpPortField.acceptableInput)
            && (socksHostField.text.length === 0 || socksPortField.acceptableInput))

    function store() {
        if (!canStore)
            return;
        settings.secureConnectionEnabled = secureBox.checked;
        settings.proxyMode = Validation.proxyMode(systemProxyBox.checked, httpHostField.text, socksHostField.text);
        settings.httpProxyHost = httpHostField.text;
        if (httpPortField.acceptableInput)
            settings.httpProxyPort = parseInt(httpPortField.text, 10);
        settings.socks5ProxyHost = socksHostField.text;
        if (socksPortField.acceptableInput)
            settings.socks5ProxyPort = parseInt(socksPortField.text, 10);
        page.StackView.view.pop();
    }

    header: TitleBar {
        title: "Paramètres réseau"
        onBack: page.StackView.view.pop()

        ToolButton {
            objectName: "storeNetworkSettingsButton"
            enabled: page.canStore
            font.family: "Material Icons"
            font.pixelSize: 24
            text: MaterialIcons.icons.check
            onClicked: page.store()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        CheckBox {
            id: secureBox
            objectName: "secureConnectionBox"
            text: "Connexion sécurisée au serveur"
            checked: page.settings.secureConnectionEnabled
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: systemProxyBox
                objectName: "systemProxyBox"
                Layout.fillWidth: true
                text: "Utiliser le proxy système"
                checked: page.settings.proxyMode === "auto"
            }
            Button {
                objectName: "credentialsButton"
                flat: true
                text: "Identifiants"
                Material.foreground: Material.accent
                onClicked: ApplicationWindow.window.proxyDialog.open()
            }
        }

        GridLayout {
            objectName: "proxyGrid"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            visible: !systemProxyBox.checked
            columns: 4
            columnSpacing: 6

            Label { text: "Proxy HTTP :" }
            TextField {
                id: httpHostField
                objectName: "httpHostField"
                Layout.fillWidth: true
                placeholderText: "Désactivé"
                text: page.settings.httpProxyHost
            }
            Label { text: ":" }
            TextField {
                id: httpPortField
                objectName: "httpPortField"
                Layout.preferredWidth: 50
                placeholderText: "Port"
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 1; top: 65535 }
                text: page.settings.httpProxyPort
            }

            Label { text: "Hôte SOCKS :" }
            TextField {
                id: socksHostField
                objectName: "socksHostField"
                Layout.fillWidth: true
                placeholderText: "Désactivé"
                text: page.settings.socks5ProxyHost
            }
            Label { text: ":" }
            TextField {
                id: socksPortField
                objectName: "socksPortField"
                Layout.preferredWidth: 50
                placeholderText: "Port"
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 1; top: 65535 }
                text: page.settings.socks5ProxyPort
            }
        }

        Item { Layout.fillHeight: true }
    }
}
