// SPDX-License-Identifier: GPL-3.0-or-later
// The options page: the router, DHCP, DNS and UPnP settings, edited in one editor and stored together.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "MaterialIcons.js" as MaterialIcons

Page {
    id: page
    objectName: "optionsPage"

    property alias editor: editor
    readonly property var status: editor.status
    readonly property bool router: editor.mode === "router"
    readonly property bool canStore: !router || (status.router && status.dhcp && status.dns)

    readonly property var sections: [
        { section: "router", title: "Paramètres du routeur" },
        { section: "dhcp", title: "Paramètres DHCP" },
        { section: "dns", title: "Paramètres DNS" },
        { section: "upnp", title: "Paramètres UPnP" }
    ]

    function edit(index) {
        editor.section = sections[index].section;
        editor.title = sections[index].title;
        page.StackView.view.push(editor);
    }

    function store() {
        if (!canStore)
            return;
        if (!router) {
            backend.networkMode = "bridge";
        } else {
            backend.networkMode = "router";
            backend.networkAddress = editor.address;
            backend.networkSubnetMask = editor.mask;
            backend.dhcpEnabled = editor.dhcpEnabled;
            backend.dhcpPoolStart = editor.poolStart;
            backend.dhcpPoolEnd = editor.poolEnd;
            backend.customDnsServerEnabled = editor.dnsEnabled;
            backend.customDnsServer = editor.dnsServer;
            backend.upnpEnabled = editor.upnpEnabled;
            backend.upnpForwardEnabled = editor.upnpForwardEnabled;
        }
        page.StackView.view.pop();
    }

    // Created with the page: it keeps the edits while the page lives.
    OptionsEditorPage {
        id: editor
        visible: false
    }

    header: BannerHeader {
        icon: MaterialIcons.icons.settings
        title: "Options"
        onBack: page.StackView.view.pop()

        ToolButton {
            objectName: "storeOptionsButton"
            enabled: page.canStore
            font.family: "Material Icons"
            font.pixelSize: 24
            text: MaterialIcons.icons.check
            onClicked: page.store()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true

        Column {
            id: column
            width: parent.width

            CustomItem {
                objectName: "routerRow"
                title: page.sections[0].title
                description: page.router ? editor.address + " / " + editor.mask : "Pont réseau"
                trailingIcon: page.router && !page.status.router ? MaterialIcons.icons.error : MaterialIcons.icons.check
                onClicked: page.edit(0)
            }
            CustomItem {
                objectName: "dhcpRow"
                visible: page.router
                title: page.sections[1].title
                description: editor.dhcpEnabled ? editor.poolStart + " - " + editor.poolEnd : "Désactivé"
                trailingIcon: page.status.dhcp ? MaterialIcons.icons.check : MaterialIcons.icons.error
                onClicked: page.edit(1)
            }
            CustomItem {
                objectName: "dnsRow"
                visible: page.router
                title: page.sections[2].title
                description: editor.dnsEnabled ? editor.dnsServer : "Détection automatique"
                trailingIcon: page.status.dns ? MaterialIcons.icons.check : MaterialIcons.icons.error
                onClicked: page.edit(2)
            }
            CustomItem {
                objectName: "upnpRow"
                visible: page.router
                title: page.sections[3].title
                description: editor.upnpEnabled && editor.upnpForwardEnabled ? "Faire suivre les requêtes"
                           : editor.upnpEnabled ? "Activé" : "Désactivé"
                trailingIcon: MaterialIcons.icons.check
                onClicked: page.edit(3)
            }
        }
    }
}
