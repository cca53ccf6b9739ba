import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design

// A full page: a vertically scrolling column on the canvas, at most `maxWidth`
// wide and centred, 32 of margin at the sides and 48 below, its sections
// (the children) stacked 16 apart and aligned to the leading edge. A page puts
// a PageHeader first. Sections take the column's width (parent.width).
Rectangle {
    id: page

    property real maxWidth: 720
    default property alias content: column.data

    color: Theme.canvas

    Flickable {
        id: flick
        objectName: "pageFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            objectName: "pageScrollBar"
            // Shown only while the page is longer than the window.
            visible: flick.contentHeight > flick.height
            policy: ScrollBar.AlwaysOn
        }

        Column {
            id: column
            objectName: "pageColumn"
            x: Math.round((flick.width - width) / 2)
            width: Math.max(0, Math.min(page.maxWidth, flick.width - 64))
            spacing: 16
        }
    }
}
