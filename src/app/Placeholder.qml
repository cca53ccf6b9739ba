import QtQuick
import Talvo.Design

// A section whose page is not part of this build yet.
Item {
    id: root

    property alias icon: empty.icon
    property alias title: empty.title

    EmptyState {
        id: empty
        objectName: "placeholderState"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        message: qsTr("This page is not available in this version yet.")
    }
}
