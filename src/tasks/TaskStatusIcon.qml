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

    Spinner {
        objectName: "statusSpinner"
        anchors.centerIn: parent
        visible: root.spinning
        running: root.spinning
        size: root.size
        color: root.color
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
