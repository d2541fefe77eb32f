// SPDX-License-Identifier: GPL-3.0-or-later
// Separator: a one-pixel line between rows.
import QtQuick 2.15

Rectangle {
    implicitWidth: 100
    implicitHeight: 1
    color: "#eeeeee"
}
