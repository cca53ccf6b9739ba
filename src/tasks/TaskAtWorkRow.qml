import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Tasks

// One task of the strip: the open button (status icon and title) and the hide
// button, 44 high, tinted while the pointer is over it.
Item {
    id: row

    property string taskId
    property string title
    property string status
    property bool asksHere: false
    property real radius: 0
    readonly property bool isHovered: hover.hovered

    signal open(string taskId)
    signal dismiss(string taskId)

    height: 44

    HoverHandler {
        id: hover
    }

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        radius: row.radius
        color: row.isHovered ? Qt.tint(Theme.canvas, Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.6))
                             : Theme.canvas
    }

    T.AbstractButton {
        id: openButton
        objectName: "openButton"
        x: 14
        width: Math.max(0, row.width - 14 - 10 - 24 - 8)
        height: row.height
        Accessible.role: Accessible.Button
        Accessible.name: row.title + ", " + TaskText.statusWord(row.status)
        Accessible.description: qsTr("Opens the task")
        onClicked: row.open(row.taskId)

        contentItem: Item {
            TaskStatusIcon {
                objectName: "rowStatusIcon"
                anchors.verticalCenter: parent.verticalCenter
                status: TaskText.displayedStatus(row.status, row.asksHere)
                size: 16
            }
            TalvoText {
                objectName: "rowTitle"
                x: 26
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                text: row.title
                style: Theme.calloutStrong
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    T.AbstractButton {
        objectName: "hideButton"
        x: row.width - 8 - 24
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Hide from the chat")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Hide from the chat. It keeps working.")
        ToolTip.delay: 500
        onClicked: row.dismiss(row.taskId)

        contentItem: Item {
            TalvoIconImage {
                anchors.centerIn: parent
                icon: "close"
                size: 16
                color: Theme.inkSecondary
            }
        }
    }
}
