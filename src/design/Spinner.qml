import QtQuick
import Talvo.Design

// The indeterminate spinner: a faint ring with a turning arc, in a square of
// `size`, drawn in `color`. One turn in 900 ms, a step a display refresh
// (never faster than the display, whatever the graphics stack), and only
// while it runs and can be seen: shown, in a window that is shown and not
// minimised.
Item {
    id: root

    property bool running: true
    property real size: 16
    property color color: Theme.ink
    // Whether it is turning now.
    readonly property alias turning: clock.running

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Loading")

    Rectangle {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1.5, root.size / 10)
        border.color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.15)
    }
    Canvas {
        id: arc
        anchors.centerIn: parent
        width: root.size
        height: root.size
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
    }
    FrameTimer {
        id: clock
        objectName: "spinnerClock"
        running: root.running && root.visible && root.Window.window !== null
                 && root.Window.visibility !== Window.Hidden && root.Window.visibility !== Window.Minimized
        onTick: arc.rotation = (arc.rotation + 360 * interval / 900) % 360
    }
}
