import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Tasks

// One task's page: header with the way back, the conversation (messages,
// open asks, the face while the task works) anchored to its end, and the
// footer with the page's error line and the composer.
Rectangle {
    id: root

    property TasksModel model
    property string taskId
    readonly property alias detail: detail

    signal back()

    color: Theme.canvas

    TaskDetailModel {
        id: detail
        objectName: "detailState"
        model: root.model
        taskId: root.taskId
        active: root.visible
    }

    Shortcut {
        sequence: "Ctrl+["
        enabled: root.visible
        onActivated: root.back()
    }

    // Header.
    Item {
        id: header
        width: parent.width
        height: 52

        Row {
            x: 16
            width: parent.width - 32
            height: parent.height
            spacing: 12

            IconButton {
                objectName: "backButton"
                anchors.verticalCenter: parent.verticalCenter
                icon.name: "back"
                label: qsTr("Back to tasks")
                size: 36
                onClicked: root.back()
            }
            TalvoText {
                objectName: "detailTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 36 - 12
                text: detail.title
                style: Theme.title
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    // Conversation, kept at its end.
    Flickable {
        id: scroller
        objectName: "detailScroll"
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 32)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        activeFocusOnTab: true

        // Whether the end of the conversation is in view, read after every
        // move of the content, whatever moved it (a drag, the wheel, the
        // scroll bar, the keys); while it is, a change of the content's or
        // the view's height keeps the end in view. A move is measured
        // against the end as it was before a change of height is handled:
        // the scroll bar may move the content on such a change before this
        // view has heard of it.
        property bool atEnd: true
        property bool following: false
        property real knownEnd: 0

        function endY() { return Math.max(0, contentHeight - height) }
        function readPosition() { atEnd = contentY >= knownEnd - 2 }
        function toEnd() {
            following = true
            contentY = endY()
            following = false
            atEnd = true
        }
        function sizeChanged() {
            knownEnd = endY()
            if (atEnd)
                toEnd()
            else
                readPosition()
        }
        // Moves by `step` (clamped to the content), as the keys do.
        function scrollBy(step) { contentY = Math.max(0, Math.min(endY(), contentY + step)) }

        onContentYChanged: if (!following) readPosition()
        onContentHeightChanged: sizeChanged()
        onHeightChanged: sizeChanged()

        ScrollBar.vertical: ScrollBar {
            objectName: "detailScrollBar"
            policy: scroller.contentHeight > scroller.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Keys.onPressed: (event) => {
            const page = Math.max(40, height - 40)
            switch (event.key) {
            case Qt.Key_Up: scrollBy(-40); break
            case Qt.Key_Down: scrollBy(40); break
            case Qt.Key_PageUp: scrollBy(-page); break
            case Qt.Key_PageDown: scrollBy(page); break
            case Qt.Key_Space: scrollBy(event.modifiers & Qt.ShiftModifier ? -page : page); break
            case Qt.Key_Home: scrollBy(-contentHeight); break
            case Qt.Key_End: scrollBy(contentHeight); break
            default: return
            }
            event.accepted = true
        }

        // A click on the conversation gives it the keys.
        TapHandler {
            onTapped: scroller.forceActiveFocus()
        }

        Column {
            id: content
            objectName: "detailColumn"
            width: Math.max(0, Math.min(720, scroller.width - 48))
            x: Math.round((scroller.width - width) / 2)
            // The conversation sits at the end of the view; the state of a
            // page that did not open sits in its middle.
            y: failedState.visible ? Math.max(16, Math.round((scroller.height - implicitHeight) / 2))
                                   : Math.max(16, scroller.height - implicitHeight - 16)
            spacing: 12

            EmptyState {
                id: failedState
                objectName: "detailFailed"
                width: parent.width
                visible: !detail.hasPage && detail.error !== ""
                icon: "warning"
                title: qsTr("This task didn't open")
                message: detail.error
            }

            SkeletonRows {
                objectName: "detailSkeleton"
                visible: !detail.hasPage && detail.error === ""
                count: 4
            }

            TalvoText {
                objectName: "detailCaption"
                visible: detail.hasPage && detail.caption !== ""
                width: parent.width
                height: implicitHeight + 8
                text: detail.caption
                style: Theme.caption
                color: Theme.inkSecondary
                horizontalAlignment: Text.AlignHCenter
            }

            Repeater {
                model: detail.hasPage ? detail.rows : null

                Column {
                    id: entry
                    required property string key
                    required property bool isAsk
                    required property bool trailing
                    required property bool fromChat
                    required property string text
                    required property bool hasAsk
                    required property var ask

                    objectName: "detailRow_" + key
                    width: content.width
                    spacing: entry.isAsk ? 8 : 4

                    TalvoText {
                        objectName: "talvoCaption"
                        visible: entry.fromChat
                        anchors.right: entry.trailing ? parent.right : undefined
                        text: "Talvo"
                        style: Theme.caption
                        color: Theme.inkSecondary
                    }
                    Bubble {
                        objectName: "messageBubble"
                        width: parent.width
                        text: entry.text
                        isUser: entry.trailing
                    }
                    AskAnswers {
                        objectName: "rowAnswers"
                        visible: entry.hasAsk && mode !== "nothing"
                        // As wide as its buttons or outcome on one line, so it
                        // sits on the row's side; wraps at the column's width.
                        width: Math.min(parent.width, implicitWidth)
                        anchors.right: entry.trailing ? parent.right : undefined
                        ask: entry.ask
                        disabled: detail.answering
                        onAnswer: optionId => detail.answerRow(entry.key, optionId)
                    }
                }
            }

            // The face while the task works, with the status beside it as the
            // chat's working line has it: alone, the face reads as a blot.
            Row {
                objectName: "workingFace"
                visible: detail.hasPage && detail.isWorking
                height: 40
                spacing: 8

                TalvoFace {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    size: 32
                    mode: TalvoFace.Looking
                    color: Theme.inverseFill
                }
                TalvoText {
                    objectName: "workingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: TaskText.statusWord("working")
                    style: Theme.caption
                    color: Theme.inkSecondary
                }
            }
        }
    }

    // Footer: error line and composer.
    Column {
        id: footer
        objectName: "detailFooter"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: Math.max(0, Math.min(720, root.width - 48))
        x: Math.round((root.width - width) / 2)
        spacing: 8

        TalvoText {
            objectName: "footerError"
            visible: detail.error !== "" && detail.hasPage
            width: parent.width
            text: detail.error
            style: Theme.caption
            color: Theme.danger
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Item {
            width: parent.width
            height: composer.height

            CardShadow {
                id: shadow
                anchors.fill: parent
                anchors.margins: -shadow.extent
                cornerRadius: 24
            }

            Rectangle {
                id: composer
                objectName: "composerBox"
                width: parent.width
                height: Math.max(fieldScroll.height, 36) + 12
                radius: 24
                color: Theme.canvas
                border.width: 1
                border.color: field.activeFocus ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.4) : Theme.border

                // The field grows with its text up to 10 lines, then scrolls.
                Flickable {
                    id: fieldScroll
                    objectName: "composerScroll"
                    x: 12
                    y: 6
                    width: parent.width - 12 - 8 - 36 - 6
                    // Up to ten lines the text's own height; past that, ten
                    // of its lines as the text lays them out (a font's
                    // nominal line spacing is a little less, which cut the
                    // first line at ten).
                    height: field.lineCount <= 10 ? field.implicitHeight
                          : Math.ceil(field.contentHeight / field.lineCount * 10) + field.topPadding + field.bottomPadding
                    clip: true
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds

                    TextArea.flickable: TextArea {
                        id: field
                        objectName: "composerField"
                        topPadding: 10
                        bottomPadding: 10
                        leftPadding: 8
                        rightPadding: 0
                        background: null
                        wrapMode: TextEdit.Wrap
                        font: Theme.body.font
                        color: Theme.ink
                        text: detail.draft
                        onTextChanged: if (text !== detail.draft) detail.draft = text
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = false
                                return
                            }
                            detail.sendDraft()
                        }
                        Keys.onEnterPressed: detail.sendDraft()
                    }
                }

                // Drawn here: the control's own placeholder lands off the text
                // line inside a flickable.
                Text {
                    objectName: "composerPlaceholder"
                    x: fieldScroll.x + field.leftPadding
                    y: fieldScroll.y + field.topPadding
                    visible: field.length === 0 && !field.preeditText
                    text: detail.placeholder
                    font: Theme.body.font
                    color: Theme.inkSecondary
                    textFormat: Text.PlainText
                }

                IconButton {
                    objectName: "sendButton"
                    visible: !detail.showsStop
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    icon.name: "send"
                    label: qsTr("Send")
                    size: 36
                    filled: true
                    enabled: detail.canSend
                    opacity: enabled ? 1 : 0.4
                    onClicked: detail.sendDraft()
                }
                IconButton {
                    objectName: "stopButton"
                    visible: detail.showsStop
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    icon.name: "stop"
                    label: qsTr("Stop")
                    size: 36
                    filled: true
                    onClicked: detail.stopTask()
                }
            }
        }
    }
}
