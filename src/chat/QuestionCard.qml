import QtQuick
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Chat

// The assistant's question with its options, 384 wide. Picking an option
// marks it at once, fades the others and locks the list, then sends the
// answer through the chat model; a refused answer unlocks the list again.
// Without a pick of its own the card shows the option the recorded answer
// names.
Rectangle {
    id: root

    property var chat: null
    property string requestId
    property string ask
    property string explained
    property var options: []
    property bool hasAnswer: false
    property string answer
    // The option picked in this card ("" for none); view state only.
    property string picked: ""
    readonly property string chosen: ChatTools.chosenOption(picked, options, hasAnswer, answer)

    function pick(optionId) {
        if (root.chosen !== "" || !root.chat)
            return
        root.picked = optionId
        root.chat.answerInput(root.requestId, optionId)
    }

    objectName: "questionCard"
    width: 384
    height: column.implicitHeight + 24
    radius: 24
    color: Theme.surface

    Connections {
        target: root.chat
        function onAnswerFinished(requestId, accepted) {
            if (requestId === root.requestId && !accepted)
                root.picked = ""
        }
    }

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 12

        Column {
            objectName: "questionBlock"
            x: 4
            topPadding: 4
            width: parent.width - 8
            spacing: 8

            MarkdownText {
                objectName: "questionAsk"
                width: parent.width
                source: root.ask
                typeStyle: Theme.body
                color: Theme.ink
            }
            MarkdownText {
                objectName: "questionExplained"
                visible: root.explained !== ""
                width: parent.width
                source: root.explained
                typeStyle: Theme.body
                color: Theme.ink
            }
        }

        Rectangle {
            objectName: "optionList"
            width: parent.width
            height: optionColumn.implicitHeight
            radius: 24
            color: Theme.mutedFill
            enabled: root.chosen === ""

            Column {
                id: optionColumn
                width: parent.width

                Repeater {
                    model: root.options

                    Column {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property bool isChosen: root.chosen !== "" && modelData.id === root.chosen
                        readonly property bool isFaded: root.chosen !== "" && !isChosen
                        width: optionColumn.width

                        T.AbstractButton {
                            id: optionButton
                            objectName: "option_" + entry.modelData.id
                            width: parent.width
                            height: Math.max(48, label.implicitHeight + 24)
                            hoverEnabled: true
                            // A click leaves the keyboard where it was.
                            focusPolicy: Qt.TabFocus
                            opacity: entry.isFaded ? 0.4 : 1
                            Accessible.role: Accessible.Button
                            Accessible.name: entry.modelData.label
                            property bool chosen: entry.isChosen
                            onClicked: root.pick(entry.modelData.id)

                            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

                            // The hover tint follows the list's rounded ends.
                            Item {
                                objectName: "optionTint"
                                anchors.fill: parent
                                opacity: optionButton.hovered && !entry.isFaded && !entry.isChosen ? 1 : 0
                                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                                readonly property color tint: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.05)
                                readonly property bool first: entry.index === 0
                                readonly property bool last: entry.index === root.options.length - 1
                                Rectangle {
                                    anchors.fill: parent
                                    radius: parent.first || parent.last ? 24 : 0
                                    color: parent.tint
                                }
                                // Square off the corners that face another row.
                                Rectangle {
                                    visible: parent.first !== parent.last
                                    width: parent.width
                                    height: Math.min(24, parent.height / 2)
                                    y: parent.first ? parent.height - height : 0
                                    color: parent.tint
                                }
                            }

                            PlainMessageText {
                                id: label
                                objectName: "optionLabel"
                                x: 16
                                width: parent.width - 16 - 12 - 24 - 16
                                anchors.verticalCenter: parent.verticalCenter
                                plainText: entry.modelData.label
                                style: Theme.body
                                color: Theme.ink
                                wrapMode: Text.Wrap
                            }

                            Item {
                                width: 24
                                height: 24
                                anchors.right: parent.right
                                anchors.rightMargin: 16
                                anchors.verticalCenter: parent.verticalCenter

                                TalvoIconImage {
                                    objectName: "optionCheck"
                                    anchors.centerIn: parent
                                    visible: opacity > 0
                                    opacity: entry.isChosen ? 1 : 0
                                    scale: entry.isChosen ? 1 : 0.5
                                    icon: "check"
                                    size: 20
                                    color: Theme.ink
                                    Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
                                    Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
                                }
                                TalvoIconImage {
                                    objectName: "optionArrow"
                                    anchors.centerIn: parent
                                    visible: !entry.isChosen
                                    icon: "arrow-down"
                                    size: 18
                                    rotation: -90
                                    color: Theme.inkSecondary
                                }
                            }
                        }

                        Rectangle {
                            objectName: "optionDivider"
                            visible: entry.index < root.options.length - 1
                            width: parent.width
                            height: 1
                            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.2)
                        }
                    }
                }
            }
        }
    }
}
