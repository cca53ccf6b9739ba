import QtQuick
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Tasks

// One task in the tasks list: status icon, title and the time of its last
// activity; at least 56 high with a hairline rule below.
T.AbstractButton {
    id: row

    property string taskId
    property string title
    property string status
    property string lastActivityAt
    readonly property bool isHovered: hovered

    hoverEnabled: true
    implicitHeight: Math.max(56, contentItem.implicitHeight)
    leftPadding: 12
    rightPadding: 12
    Accessible.role: Accessible.Button
    Accessible.name: row.title + ", " + TaskText.statusWord(row.status)

    background: Rectangle {
        objectName: "rowBackground"
        color: row.isHovered ? Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.6) : "transparent"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.hairline
        }
    }

    contentItem: Item {
        implicitHeight: 20
        TaskStatusIcon {
            objectName: "listStatusIcon"
            anchors.verticalCenter: parent.verticalCenter
            status: row.status
            size: 20
        }
        TalvoText {
            objectName: "listTitle"
            x: 32
            width: Math.max(0, parent.width - x - 12 - time.implicitWidth)
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            style: Theme.calloutStrong
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        TalvoText {
            id: time
            objectName: "listTime"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: TaskText.relativeDay(row.lastActivityAt)
            style: Theme.callout
            color: Theme.inkSecondary
        }
    }
}
