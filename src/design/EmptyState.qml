import QtQuick
import Talvo.Design

// What a list shows when it has nothing (or failed to load): the icon, a
// title, an optional message and, only when both `actionTitle` and `action`
// (a function) are given, a compact secondary button. At most 360 wide,
// centred, with 48 above and below.
Item {
    id: root

    property string icon
    property string title
    property string message
    property string actionTitle
    property var action: null

    readonly property bool showsButton: actionTitle.length > 0 && typeof action === "function"

    width: parent ? parent.width : implicitWidth
    implicitWidth: 360
    implicitHeight: stack.implicitHeight + 96

    Column {
        id: stack
        objectName: "emptyStack"
        y: 48
        width: Math.min(360, root.width)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12

        TalvoIconImage {
            objectName: "emptyIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            icon: root.icon
            size: 32
            color: Theme.inkSecondary
        }

        TalvoText {
            objectName: "emptyTitle"
            width: parent.width
            text: root.title
            style: Theme.title
            color: Theme.ink
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        TalvoText {
            objectName: "emptyMessage"
            visible: root.message.length > 0
            width: parent.width
            text: root.message
            style: Theme.callout
            color: Theme.inkSecondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Item {
            visible: root.showsButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: button.width
            height: button.height + 8

            TalvoButton {
                id: button
                objectName: "emptyButton"
                y: 8
                kind: "secondary"
                compact: true
                text: root.actionTitle
                // `action` is a value that holds a function: called through a local.
                onClicked: {
                    const run = root.action
                    run()
                }
            }
        }
    }
}
