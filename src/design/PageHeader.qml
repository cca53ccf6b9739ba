import QtQuick
import Talvo.Design

// A page's title row, 72 high: the title in largeTitle at the leading edge and
// the trailing controls (the children) at the other end.
Item {
    id: header

    property string title
    default property alias actions: actionsRow.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: titleText.implicitWidth + actionsRow.implicitWidth + 16
    implicitHeight: 72
    height: 72

    TalvoText {
        id: titleText
        objectName: "pageTitle"
        anchors.left: parent.left
        anchors.right: actionsRow.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        style: Theme.largeTitle
        color: Theme.ink
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    Row {
        id: actionsRow
        objectName: "pageActions"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
