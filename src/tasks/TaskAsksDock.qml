import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Tasks

// The open questions of the user's tasks, above the chat's composer: a card
// per open ask (not among `hidden`) with its task's title, the prompt and the
// answer buttons; the error of the last failed answer under the cards.
Column {
    id: root

    property TasksModel model
    property var hidden: []

    signal open(string taskId)

    spacing: 12
    visible: dock.hasAsks

    TaskAsksDockModel {
        id: dock
        objectName: "dockState"
        model: root.model
        hidden: root.hidden
    }

    Repeater {
        model: dock.asks

        Rectangle {
            id: card
            required property string interactionId
            required property string taskId
            required property string prompt
            required property var taskTitle
            required property var ask

            objectName: "askCard_" + taskId + "_" + interactionId
            width: root.width
            height: cardColumn.implicitHeight + 32
            radius: 24
            color: Theme.surface

            Column {
                id: cardColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8

                T.AbstractButton {
                    objectName: "askHeader"
                    width: Math.min(implicitContentWidth, parent.width)
                    height: 16
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Open the task")
                    ToolTip.delay: 500
                    onClicked: root.open(card.taskId)

                    contentItem: Row {
                        spacing: 6
                        TalvoIconImage {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "attention"
                            size: 14
                            color: Theme.inkSecondary
                        }
                        TalvoText {
                            objectName: "askTaskTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, cardColumn.width - 20)
                            text: card.taskTitle !== undefined && card.taskTitle !== null ? card.taskTitle : qsTr("Task")
                            style: Theme.caption
                            color: Theme.inkSecondary
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }
                }

                MarkdownText {
                    objectName: "askPrompt"
                    width: parent.width
                    source: card.prompt
                    typeStyle: Theme.body
                    color: Theme.ink
                }

                AskAnswers {
                    objectName: "askAnswers"
                    width: parent.width
                    ask: card.ask
                    disabled: dock.answeringRevision >= 0 && dock.isAnswering(card.taskId, card.interactionId)
                    onAnswer: optionId => dock.answer(card.taskId, card.interactionId, optionId)
                }
            }
        }
    }

    TalvoText {
        objectName: "dockError"
        visible: dock.error !== ""
        width: root.width
        text: dock.error
        style: Theme.caption
        color: Theme.danger
        wrapMode: Text.Wrap
    }
}
