import QtQuick
import Talvo.Design
import Talvo.Tasks

// A task's status as a small spinner ("working") or a glyph, in a square of
// `size`. Glyphs take `color` (the surrounding ink). Hidden from
// accessibility: rows name the status in their own labels.
Item {
    id: root

    property string status
    property real size: 16
    property color color: Theme.ink
    readonly property bool spinning: status === "working"

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    // The small indeterminate spinner: a faint ring with a turning arc.
    Item {
        objectName: "statusSpinner"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: root.spinning

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: Math.max(1.5, root.size / 10)
            border.color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.15)
        }
        Canvas {
            id: arc
            anchors.fill: parent
            antialiasing: true
            onPaint: {
                const ctx = getContext("2d")
                const line = Math.max(1.5, root.size / 10)
                ctx.reset()
                ctx.lineWidth = line
                ctx.lineCap = "round"
                ctx.strokeStyle = root.color
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - line / 2, -Math.PI / 2, Math.PI / 3)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: root.spinning && root.visible
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }

    TalvoIconImage {
        objectName: "statusGlyph"
        anchors.centerIn: parent
        visible: !root.spinning
        size: root.size
        icon: TaskText.statusIcon(root.status)
        color: root.color
    }
}
