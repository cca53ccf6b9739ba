import QtQuick
import QtQuick.Controls.Basic as Controls
import Talvo.Design

// The round install button of a ready update.
Item {
    id: root

    property string version
    readonly property bool isHovered: hover.hovered
    readonly property string helpText: qsTr("Restart Talvo to update to %1").arg(version)

    signal clicked()

    width: 32
    height: 32
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Update Talvo to %1").arg(version)
    Accessible.onPressAction: root.clicked()

    Rectangle {
        objectName: "updateCircle"
        anchors.fill: parent
        radius: 16
        color: Theme.inverseFill
        opacity: root.isHovered ? 0.85 : 1
    }
    TalvoIconImage {
        anchors.centerIn: parent
        icon: "download"
        size: 16
        color: Theme.onInverse
    }

    // Only the circle takes clicks.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - 16, dy = point.y - 16
            return dx * dx + dy * dy <= 256
        }
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: root.clicked()
    }
    Controls.ToolTip {
        objectName: "updateToolTip"
        visible: root.isHovered
        delay: 500
        text: root.helpText
    }
}
