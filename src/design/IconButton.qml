import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design

// A round, chrome-less button around one icon (always its line image, 20 x 20,
// whatever `size` is), with `label` as tooltip and accessible name:
//   IconButton { icon.name: "send"; label: qsTr("Send"); size: 36; filled: true; onClicked: ... }
// Filled: an onInverse glyph on an inverseFill circle. Otherwise an ink glyph
// on nothing, or on a surface circle while the pointer is over it.
T.AbstractButton {
    id: control

    property string label
    property real size: 32
    property bool filled: false

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label

    // Only the circle takes clicks and hovers.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = control.width / 2
            const dx = point.x - r, dy = point.y - control.height / 2
            return dx * dx + dy * dy <= r * r
        }
    }

    ToolTip.visible: hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 500

    contentItem: Item {
        TalvoIconImage {
            objectName: "iconButtonGlyph"
            anchors.centerIn: parent
            icon: control.icon.name
            size: 20
            color: control.filled ? Theme.onInverse : Theme.ink
        }
    }

    background: Rectangle {
        objectName: "iconButtonCircle"
        radius: width / 2
        color: control.filled ? Theme.inverseFill : (control.hovered ? Theme.surface : "transparent")

        // Keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.border
            visible: control.visualFocus
        }
    }
}
