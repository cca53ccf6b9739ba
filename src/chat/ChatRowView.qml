import QtQuick
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Chat

// One transcript row, by kind: a message (reply quote, bubble, attachments,
// "Copy" on right click), a streaming draft, the live attachments of a
// running turn, a pending send ("Not sent" with Retry and Delete once it
// failed), a question, or a notice. The transcript's delegate: its values
// are the transcript model's roles; `chat` is the chat model it acts on.
Item {
    id: root

    property var chat: null
    required property string rowId
    required property string kind
    required property string text
    required property string role
    required property string replyToText
    required property bool hasReplyTo
    required property var attachments
    required property string pendingId
    required property bool failed
    required property string requestId
    required property string prompt
    required property var options
    required property bool hasAnswer
    required property string answer

    readonly property bool onUserSide: kind === "message" ? ChatTools.isUserRole(role) : kind === "pending"
    // Copies a message's content, untrimmed.
    function copyMessage() {
        ChatTools.copyText(root.text)
    }

    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0
    height: implicitHeight

    Loader {
        id: loader
        width: root.width
        sourceComponent: root.kind === "message" ? messageRow
                       : root.kind === "draft" ? draftRow
                       : root.kind === "attachments" ? liveAttachmentsRow
                       : root.kind === "pending" ? pendingRow
                       : root.kind === "input" ? inputRow
                       : root.kind === "notice" ? noticeRow : null
    }

    component ReplyQuote: Item {
        id: quote
        property string quoteText
        implicitHeight: quoteRow.implicitHeight
        height: implicitHeight

        Row {
            id: quoteRow
            objectName: "replyQuote"
            spacing: 8
            width: parent.width
            TalvoIconImage {
                anchors.verticalCenter: parent.verticalCenter
                icon: "reply"
                size: 14
                color: Theme.inkSecondary
            }
            PlainMessageText {
                objectName: "replyQuoteText"
                anchors.verticalCenter: parent.verticalCenter
                lineWidth: quoteRow.width - 22
                width: Math.min(implicitWidth, lineWidth)
                plainText: quote.quoteText
                style: Theme.caption
                color: Theme.inkSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    Component {
        id: messageRow
        Item {
            implicitHeight: column.implicitHeight
            objectName: "messageRow"

            Column {
                id: column
                width: parent.width
                spacing: 8

                // The quote and the attachments are made only for a
                // message that has them: most have neither.
                Loader {
                    active: root.hasReplyTo
                    visible: active
                    x: root.onUserSide ? column.width - width : 0
                    sourceComponent: ReplyQuote {
                        width: Math.min(448, column.width)
                        quoteText: root.replyToText
                    }
                }
                Bubble {
                    objectName: "messageBubble"
                    visible: !ChatTools.isBlank(root.text)
                    width: column.width
                    text: root.text
                    isUser: root.onUserSide
                }
                Loader {
                    active: root.attachments.length > 0
                    visible: active
                    width: column.width
                    sourceComponent: Column {
                        spacing: column.spacing
                        Repeater {
                            model: root.attachments
                            AttachmentView {
                                required property var modelData
                                attachment: modelData
                                maxWidth: column.width
                                x: root.onUserSide ? column.width - width : 0
                            }
                        }
                    }
                }
            }

            MouseArea {
                id: menuArea
                objectName: "messageMenuArea"
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                // The menu is made when it opens and goes when it closes: a
                // row that is never right-clicked never builds one.
                onClicked: mouse => {
                    const menu = messageMenu.createObject(menuArea)
                    menu.closed.connect(() => menu.destroy())
                    menu.popup()
                }
            }
        }
    }

    Component {
        id: messageMenu
        TalvoMenu {
            objectName: "messageMenu"
            TalvoMenuItem {
                objectName: "copyItem"
                text: qsTr("Copy")
                onTriggered: root.copyMessage()
            }
        }
    }

    Component {
        id: draftRow
        Bubble {
            objectName: "draftBubble"
            width: root.width
            text: root.text
            isUser: false
        }
    }

    Component {
        id: liveAttachmentsRow
        Column {
            objectName: "liveAttachments"
            spacing: 8
            Repeater {
                model: root.attachments
                AttachmentView {
                    required property var modelData
                    attachment: modelData
                    maxWidth: root.width
                }
            }
        }
    }

    Component {
        id: pendingRow
        Column {
            objectName: "pendingRow"
            spacing: 4

            Bubble {
                objectName: "pendingBubble"
                width: root.width
                text: root.text
                isUser: true
                opacity: root.failed ? 0.5 : 1
            }
            Row {
                objectName: "failedControls"
                visible: root.failed
                x: root.width - width
                spacing: 8

                TalvoText {
                    objectName: "notSentLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Not sent")
                    style: Theme.caption
                    color: Theme.danger
                }
                LinkButton {
                    objectName: "retryButton"
                    text: qsTr("Retry")
                    onClicked: root.chat && root.chat.retryPending(root.pendingId)
                }
                LinkButton {
                    objectName: "deleteButton"
                    text: qsTr("Delete")
                    onClicked: root.chat && root.chat.discardPendingEntry(root.pendingId)
                }
            }
        }
    }

    // A text that looks like a link and acts like a button.
    component LinkButton: T.AbstractButton {
        id: link
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        implicitWidth: linkText.implicitWidth
        implicitHeight: linkText.implicitHeight
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        contentItem: TalvoText {
            id: linkText
            text: link.text
            style: Theme.caption
            color: Theme.link
            // The caption's font, underlined under the pointer. (Setting
            // only font.underline would drop the caption's size.)
            font: Qt.font({family: style.font.family, pixelSize: style.font.pixelSize, weight: style.font.weight,
                           hintingPreference: style.font.hintingPreference, underline: link.hovered})
        }
    }

    Component {
        id: inputRow
        Column {
            id: inputColumn
            objectName: "inputRow"
            readonly property bool usesCard: ChatTools.usesQuestionCard(root.prompt, root.options)
            readonly property var split: usesCard ? ChatTools.promptLayout(root.prompt, root.options) : ({})
            spacing: 12

            Bubble {
                objectName: inputColumn.usesCard ? "questionLead" : "inputBubble"
                visible: !inputColumn.usesCard || inputColumn.split.hasLead
                width: root.width
                text: inputColumn.usesCard ? inputColumn.split.lead : root.prompt
                isUser: false
            }
            QuestionCard {
                visible: inputColumn.usesCard
                chat: root.chat
                requestId: root.requestId
                ask: inputColumn.usesCard ? inputColumn.split.ask : ""
                explained: inputColumn.usesCard ? inputColumn.split.explained : ""
                options: inputColumn.usesCard ? root.options : []
                hasAnswer: root.hasAnswer
                answer: root.answer
            }
            Bubble {
                objectName: "answerBubble"
                visible: inputColumn.usesCard && root.hasAnswer
                width: root.width
                text: root.answer
                isUser: true
            }
        }
    }

    Component {
        id: noticeRow
        Item {
            implicitHeight: notice.implicitHeight
            TalvoText {
                id: notice
                objectName: "noticeText"
                width: Math.min(implicitWidth, root.width)
                x: Math.round((root.width - width) / 2)
                text: root.text
                style: Theme.callout
                color: Theme.inkSecondary
                wrapMode: Text.Wrap
            }
        }
    }
}
