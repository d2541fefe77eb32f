// SPDX-License-Identifier: GPL-3.0-or-later
// The update dialog: its title, text, progress and buttons follow the update's status.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Update 1.0
import "Validation.js" as Validation

CustomDialog {
    id: root

    // The update checker (backend.update), or an object with the same properties.
    property var update: null
    readonly property int status: update ? update.status : Update.UpToDate

    width: 300
    closePolicy: status === Update.Installing ? Popup.NoAutoClose : Popup.CloseOnEscape

    title: {
        switch (status) {
        case Update.UpdateAvailable: return "Mise à jour disponible";
        case Update.Downloading: return "Téléchargement en cours...";
        case Update.ReadyToInstall: return "Prêt";
        case Update.Installing: return "Installation...";
        case Update.DownloadError: return "Erreur réseau";
        case Update.FileError: return "Fichier corrompu";
        default: return "À jour";
        }
    }

    readonly property string text: {
        switch (status) {
        case Update.UpdateAvailable:
            return "Tarnwick version " + (update ? update.version : "") + " est disponible, vous disposez actuellement de la version "
                   + Qt.application.version + ". Souhaitez vous télécharger cette nouvelle version ?";
        case Update.Downloading: return "";
        case Update.ReadyToInstall: return "La mise à jour est prête à être installée.";
        case Update.Installing: return "La nouvelle version de Tarnwick est en cours d'installation";
        case Update.DownloadError: return "Une erreur est survenue lors du téléchargement de la mise à jour.";
        case Update.FileError:
            return "Le fichier de mise à jour n'est pas valide. Merci de télécharger la nouvelle version de Tarnwick depuis le site web.";
        default: return "Vous utilisez déjà la dernière version de Tarnwick.";
        }
    }

    offeredButtons: {
        switch (status) {
        case Update.UpToDate:
        case Update.DownloadError:
        case Update.FileError:
            return Dialog.Ok;
        case Update.Downloading:
            return Dialog.Cancel;
        default:
            return Dialog.NoButton;
        }
    }

    customButtons: {
        switch (status) {
        case Update.UpdateAvailable:
            return [{ text: "Télécharger", role: DialogButtonBox.ActionRole, onClicked: function () { root.update.download(); } },
                    { text: "Plus tard", role: DialogButtonBox.RejectRole, onClicked: null }];
        case Update.ReadyToInstall:
            return [{ text: "Installer et relancer", role: DialogButtonBox.ActionRole, onClicked: function () { root.update.install(); } }];
        default:
            return [];
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 6

        Label {
            objectName: "updateText"
            Layout.fillWidth: true
            visible: root.text.length > 0
            text: root.text
            wrapMode: Text.Wrap
        }

        Rectangle {
            objectName: "updateProgress"
            Layout.fillWidth: true
            visible: root.status === Update.Downloading
            implicitHeight: 10
            color: "#efefef"

            Rectangle {
                height: parent.height
                width: root.update && root.update.bytesTotal > 0
                       ? parent.width * Math.min(1, root.update.bytesReceived / root.update.bytesTotal) : 0
                color: Material.accent
            }
        }

        Label {
            objectName: "updateSize"
            Layout.fillWidth: true
            visible: root.status === Update.Downloading
            horizontalAlignment: Text.AlignRight
            font.pixelSize: 12
            color: Material.hintTextColor
            text: root.update ? Validation.downloadSizeText(root.update.bytesReceived, root.update.bytesTotal) : ""
        }
    }

    onClosed: if (update && status === Update.Downloading) update.abort()
}
