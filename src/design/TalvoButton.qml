import QtQuick
import QtQuick.Templates as T
import Talvo.Design

// The capsule text button. kind: "primary", "secondary", "quiet" or "danger";
// compact: 32 high with a 14/20 medium label, else 44 high with 16/24 medium;
// fillsWidth: as wide as its parent, label centred (in a layout, set
// Layout.fillWidth instead). Disabled buttons take no clicks and draw at
// opacity 0.4.
T.AbstractButton {
    id: control

    property string kind: "primary"
    property bool compact: false
    property bool fillsWidth: false

    readonly property color labelColor: kind === "primary" ? Theme.onInverse
                                      : kind === "danger" ? Theme.danger : Theme.ink
    readonly property color fillColor: {
        if (kind === "primary")
            return pressed ? Qt.rgba(Theme.inverseFill.r, Theme.inverseFill.g, Theme.inverseFill.b, 0.85)
                           : Theme.inverseFill
        if (kind === "secondary")
            return pressed ? Theme.surface : Theme.canvas
        return pressed ? Theme.hairline : Theme.surface
    }

    implicitHeight: compact ? 32 : 44
    height: implicitHeight
    implicitWidth: Math.ceil(implicitContentWidth) + leftPadding + rightPadding
    width: fillsWidth && parent ? parent.width : implicitWidth
    leftPadding: compact ? 12 : 20
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.4
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    // The whole capsule takes clicks, not its corners.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = control.height / 2
            if (point.y < 0 || point.y > control.height || point.x < 0 || point.x > control.width)
                return false
            const cx = Math.min(Math.max(point.x, r), control.width - r)
            const dx = point.x - cx, dy = point.y - r
            return dx * dx + dy * dy <= r * r
        }
    }

    contentItem: TalvoText {
        objectName: "buttonLabel"
        text: control.text
        style: control.compact ? Theme.calloutStrong : Theme.label
        // The alignment centres the line itself in the capsule: the style's
        // shift of half its spacing (for a text as high as its lines) would
        // put it below the middle.
        topPadding: 0
        bottomPadding: 0
        color: control.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitHeight: control.implicitHeight
        radius: height / 2
        color: control.fillColor
        border.width: control.kind === "secondary" ? 1 : 0
        border.color: Theme.border

        // Keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.border
            visible: control.visualFocus
        }
    }
}
