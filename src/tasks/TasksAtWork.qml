import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Tasks

// The strip of tasks at work above the chat's composer: one task as a single
// card; two or more as a collapsed stack of cards that opens into a list.
// `tasks` is the tasks model's atWorkRows; `asksHere` the ids of tasks with
// an open ask.
Item {
    id: root

    property TaskRowsModel tasks
    property var asksHere: []
    property bool expanded: false
    readonly property int count: tasks ? tasks.count : 0
    readonly property string form: count === 0 ? "hidden" : count === 1 ? "single" : expanded ? "expanded" : "collapsed"
    readonly property real listHeight: Math.min(288, 44 * count)
    readonly property var first: tasks && tasks.revision >= 0 && count > 0 ? tasks.get(0) : null

    signal open(string taskId)
    signal dismiss(string taskId)

    function hasAsk(taskId) {
        return root.asksHere.indexOf(taskId) >= 0
    }

    // Opens or folds the list, springing to the new height. Any other change
    // of height (tasks coming and going) takes effect at once.
    function setExpanded(value) {
        if (expanded === value)
            return
        foldSpring.enabled = true
        expanded = value
        foldSpring.enabled = false
    }

    // Few tasks fold the list again.
    onCountChanged: if (count <= 1) expanded = false

    implicitHeight: form === "hidden" ? 0 : form === "single" ? 44 : form === "collapsed" ? 56 : 36 + 1 + listHeight
    height: implicitHeight
    visible: form !== "hidden"
    clip: true

    Behavior on implicitHeight {
        id: foldSpring
        enabled: false
        // A spring that settles in about a quarter of a second (its period
        // undamped), damped to 0.85 of critical: stiffness (2 pi / 0.25)^2
        // and damping 4 pi 0.85 / 0.25 a second, per 16 ms step of Qt's
        // spring.
        SpringAnimation {
            spring: 631.65 * 0.016
            damping: 42.73 * 0.016
            epsilon: 0.25
        }
    }

    Item {
        id: frame
        width: Math.min(320, root.width)
        height: root.height

        // Single card.
        Rectangle {
            objectName: "singleCard"
            visible: root.form === "single"
            width: parent.width
            height: 44
            radius: 16
            color: Theme.canvas

            TaskAtWorkRow {
                anchors.fill: parent
                radius: 16
                taskId: root.first ? root.first.taskId : ""
                title: root.first ? root.first.title : ""
                status: root.first ? root.first.status : ""
                asksHere: root.first ? root.hasAsk(root.first.taskId) : false
                onOpen: id => root.open(id)
                onDismiss: id => root.dismiss(id)
            }
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: "transparent"
                border.width: 1
                border.color: Theme.hairline
            }
        }

        // Collapsed stack.
        T.AbstractButton {
            id: stack
            objectName: "collapsedStack"
            visible: root.form === "collapsed"
            width: parent.width
            height: 56
            Accessible.role: Accessible.Button
            // The title goes in last: a "%1" in it stays as written.
            Accessible.name: qsTr("%2, and %1 more open tasks").arg(root.count - 1).arg(root.first ? root.first.title : "")
            Accessible.description: qsTr("Shows all open tasks")
            onClicked: root.setExpanded(true)

            contentItem: Item {
                Rectangle {
                    objectName: "backSheet"
                    visible: root.count >= 3
                    x: 16
                    width: parent.width - 32
                    y: 0
                    height: 24
                    radius: 16
                    // The cards behind are tinted, the more the further back,
                    // and outlined in the border colour: in the page's colour
                    // with a hairline they hardly show.
                    color: Theme.mutedFill
                    border.width: 1
                    border.color: Theme.border
                }
                Rectangle {
                    objectName: "middleSheet"
                    x: 8
                    width: parent.width - 16
                    y: 6
                    height: 24
                    radius: 16
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.border
                }
                Rectangle {
                    objectName: "frontCard"
                    y: 12
                    width: parent.width
                    height: 44
                    radius: 16
                    color: Theme.canvas
                    border.width: 1
                    border.color: Theme.hairline

                    Row {
                        x: 14
                        width: parent.width - 28
                        height: parent.height
                        spacing: 10

                        TaskStatusIcon {
                            objectName: "frontStatusIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            size: 16
                            status: root.first ? TaskText.displayedStatus(root.first.status, root.hasAsk(root.first.taskId)) : ""
                        }
                        TalvoText {
                            objectName: "frontTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 16 - 16 - moreText.width - 30
                            text: root.first ? root.first.title : ""
                            style: Theme.calloutStrong
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        TalvoText {
                            id: moreText
                            objectName: "moreCount"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "+" + (root.count - 1)
                            style: Theme.caption
                            color: Theme.inkSecondary
                        }
                        TalvoIconImage {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "chevron-down"
                            size: 16
                            rotation: 180
                        }
                    }
                }
            }
        }

        // Expanded list.
        Rectangle {
            objectName: "expandedList"
            visible: root.form === "expanded"
            width: parent.width
            height: 36 + 1 + root.listHeight
            radius: 16
            color: Theme.canvas

            T.AbstractButton {
                id: header
                objectName: "listHeader"
                width: parent.width
                height: 36
                Accessible.role: Accessible.Button
                Accessible.name: headerText.text
                Accessible.description: qsTr("Folds the list")
                onClicked: root.setExpanded(false)

                contentItem: Row {
                    leftPadding: 14
                    rightPadding: 14
                    spacing: 6
                    TalvoIconImage {
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "chevron-down"
                        size: 16
                        color: Theme.inkSecondary
                    }
                    TalvoText {
                        id: headerText
                        objectName: "listHeaderText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("%1 open tasks").arg(root.count)
                        style: Theme.caption
                        color: Theme.inkSecondary
                    }
                }
            }
            Rectangle {
                y: 36
                width: parent.width
                height: 1
                color: Theme.hairline
            }
            ListView {
                id: list
                objectName: "atWorkList"
                y: 37
                width: parent.width
                height: root.listHeight
                clip: true
                model: root.form === "expanded" ? root.tasks : null
                boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds

                readonly property bool scrolls: contentHeight > height
                // Rows leave the scroll bar a lane of its own, clear of their
                // hide buttons.
                readonly property real rowWidth: width - (scrolls ? atWorkBar.width + 4 : 0)

                ScrollBar.vertical: ScrollBar {
                    id: atWorkBar
                    objectName: "atWorkScrollBar"
                    policy: list.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                delegate: TaskAtWorkRow {
                    required property int index
                    required taskId
                    required title
                    required status
                    objectName: "atWorkRow_" + taskId
                    width: list.rowWidth
                    asksHere: root.hasAsk(taskId)
                    onOpen: id => root.open(id)
                    onDismiss: id => root.dismiss(id)

                    Rectangle {
                        objectName: "rowDivider"
                        visible: parent.index > 0
                        width: parent.width
                        height: 1
                        color: Theme.hairline
                    }
                }
            }
            // The list scrolls in a square box: paint the page's canvas over
            // its bottom corners, outside the card's rounding, so a tinted
            // row keeps the card's shape.
            Repeater {
                model: 2

                Canvas {
                    required property int index
                    objectName: "listCorner"
                    width: 16
                    height: 16
                    x: index === 0 ? 0 : parent.width - 16
                    y: parent.height - 16
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.fillStyle = Theme.canvas
                        ctx.beginPath()
                        if (index === 0) {
                            ctx.moveTo(0, 0)
                            ctx.arc(16, 0, 16, Math.PI, Math.PI / 2, true)
                            ctx.lineTo(0, 16)
                        } else {
                            ctx.moveTo(16, 0)
                            ctx.arc(0, 0, 16, 0, Math.PI / 2, false)
                            ctx.lineTo(16, 16)
                        }
                        ctx.closePath()
                        ctx.fill()
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: "transparent"
                border.width: 1
                border.color: Theme.hairline
            }
        }
    }
}
