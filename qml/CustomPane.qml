// SPDX-License-Identifier: GPL-3.0-or-later
// CustomPane: a pane on a white rounded card.
import QtQuick 2.15
import QtQuick.Controls 2.15

Pane {
    padding: 0
    background: Rectangle {
        color: "white"
        radius: 4
    }
}
