import QtQuick
import Talvo.Design

// A page's title row, 72 high: the title in largeTitle at the leading edge
// (after the `leading` controls, such as a back button, when there are any)
// and the trailing controls (the children) at the other end.
Item {
    id: header

    property string title
    default property alias actions: actionsRow.data
    property alias leading: leadingRow.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: leadingRow.implicitWidth + titleText.implicitWidth + actionsRow.implicitWidth + 24
    implicitHeight: 72
    height: 72

    Row {
        id: leadingRow
        objectName: "pageLeading"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }

    TalvoText {
        id: titleText
        objectName: "pageTitle"
        anchors.left: leadingRow.width > 0 ? leadingRow.right : parent.left
        anchors.leftMargin: leadingRow.width > 0 ? 8 : 0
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
