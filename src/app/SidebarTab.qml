import QtQuick
import Talvo.Design

// One row of the sidebar: a leading view, the title, 40 high, filled with the
// surface colour while active (at 60 % while hovered).
Item {
    id: root

    property string title
    property bool isActive: false
    property alias leading: leadingSlot.data
    readonly property bool isHovered: hover.hovered

    signal clicked()

    implicitHeight: 40
    height: 40
    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth + 24

    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: isActive
    Accessible.onPressAction: root.clicked()

    Rectangle {
        objectName: "tabBackground"
        anchors.fill: parent
        radius: 12
        color: root.isActive ? Theme.surface
             : root.isHovered ? Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.6)
             : "transparent"
    }

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Item {
            id: leadingSlot
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
        TalvoText {
            objectName: "tabTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - leadingSlot.width - row.spacing)
            style: Theme.bodyStrong
            color: Theme.ink
            text: root.title
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: root.clicked()
    }
}
