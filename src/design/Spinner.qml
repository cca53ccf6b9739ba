import QtQuick
import Talvo.Design

// The indeterminate spinner: a faint ring with a turning arc, in a square of
// `size`, drawn in `color`. The drawing is painted once and turned in twelve
// steps, one turn in 900 ms (about 13 frames a second, however fast the
// display), and only while it runs and can be seen: shown, in a window that
// is shown, not minimised and exposed, whether that window has the keyboard
// or not.
Item {
    id: root

    property bool running: true
    property real size: 16
    property color color: Theme.ink
    // Whether it is turning now.
    readonly property alias turning: clock.ticking

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Loading")

    SpinnerArc {
        id: arc
        objectName: "spinnerArc"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        color: root.color
        smooth: true
    }
    FrameTimer {
        id: clock
        objectName: "spinnerClock"
        window: root.Window.window
        minimumInterval: 75
        running: root.running && root.visible
        onTick: arc.rotation = (arc.rotation + 30) % 360
    }
}
