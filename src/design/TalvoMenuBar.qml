import QtQuick
import QtQuick.Templates as T
import Talvo.Design

// The window's menu bar in the design system's look: menu titles in the
// callout style on the canvas, the open one on a rounded surface fill, a
// hairline under the bar. Its menus are TalvoMenus.
T.MenuBar {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    // The first title starts where the sidebar's lockup does.
    leftPadding: 14
    rightPadding: 8
    topPadding: 4
    bottomPadding: 5
    spacing: 2

    delegate: T.MenuBarItem {
        id: item
        objectName: "menuBarItem_" + (menu ? menu.objectName : "")

        implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
        leftPadding: 10
        rightPadding: 10
        Accessible.name: text

        contentItem: TalvoText {
            text: item.text
            style: Theme.callout
            color: Theme.ink
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 28
            radius: 8
            color: item.highlighted || item.down ? Theme.surface : "transparent"
        }
    }

    contentItem: Row {
        spacing: control.spacing
        Repeater {
            model: control.contentModel
        }
    }

    background: Rectangle {
        implicitHeight: 38
        color: Theme.canvas
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.hairline
        }
    }
}
