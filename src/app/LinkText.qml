import QtQuick
import Talvo.Design

// A caption text that opens `url` in the browser; an empty URL does nothing.
TalvoText {
    id: root

    property url url

    style: Theme.caption
    color: Theme.inkSecondary
    Accessible.role: Accessible.Link
    Accessible.name: text

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (String(root.url) !== "")
                Qt.openUrlExternally(root.url)
        }
    }
}
