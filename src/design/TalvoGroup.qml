import QtQuick
import Talvo.Design

// A rounded surface card of rows stacked without spacing, a 1-pixel border
// divider (inset 16 at both ends) before every row but the first:
//   TalvoGroup { TalvoRow { ... } TalvoRow { ... } Repeater { ... } }
// Rows produced by a Repeater count one each. Without rows it has no height.
Item {
    id: group

    default property alias content: column.data
    // The y of every divider, worked out after each layout of the rows.
    property var dividers: []

    width: parent ? parent.width : implicitWidth
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    function updateDividers() {
        const ys = []
        let first = true
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            if (!child.visible || child.height <= 0 || child.width <= 0)
                continue
            if (!first)
                ys.push(child.y - 1)
            first = false
        }
        dividers = ys
    }

    Rectangle {
        objectName: "groupBackground"
        anchors.fill: parent
        radius: 24
        color: Theme.surface
        visible: group.height > 0
    }

    Column {
        id: column
        width: group.width
        spacing: 1
        onPositioningComplete: group.updateDividers()
    }

    Repeater {
        model: group.dividers
        Rectangle {
            required property real modelData
            objectName: "groupDivider"
            x: 16
            y: modelData
            width: group.width - 32
            height: 1
            color: Theme.border
        }
    }
}
