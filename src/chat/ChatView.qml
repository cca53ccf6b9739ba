import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Tasks
import Talvo.Chat

// The chat page: the transcript (a spinner until the chat has opened, the
// error with "Try again" when opening failed with nothing to show), the
// assistant's status at its end, and the bottom bar with the tasks' asks dock
// and strip, the last send error and the composer. `chat` and `tasks` are the
// shell's models; opening a task is the shell's business (`openTask`).
Rectangle {
    id: root

    property ChatModel chat
    property TasksModel tasks
    // The composer's text.
    readonly property bool hasDraftText: !ChatTools.isBlank(field.text)
    readonly property bool tasksAvailable: root.tasks !== null && root.tasks.isAvailable === true
    readonly property bool showsStop: root.chat !== null && root.chat.isWorking && !root.hasDraftText
    readonly property bool showsStatus: root.chat !== null && root.chat.hasActivityLabel && !root.chat.hasOpenChoice

    // How long the composer's caret blinks after the last key or click;
    // then it stays on, and an idle window draws nothing.
    property int caretBlinkTime: 10000

    signal openTask(string taskId)

    // Return, Ctrl+Return and the Send button: the text goes as typed (the
    // model trims it) and the composer empties at once.
    function sendDraft() {
        if (!root.hasDraftText || !root.chat)
            return
        const text = field.text
        field.text = ""
        root.chat.sendMessage(text)
    }

    color: Theme.canvas
    Component.onCompleted: field.forceActiveFocus()

    TranscriptTail {
        id: tail
        transcript: root.chat ? root.chat.transcript : null
        onLastRowIdChanged: list.follow(true)
        onLastDraftLengthChanged: list.follow(false)
    }
    Connections {
        target: root.chat
        function onActivityLabelChanged() { list.follow(true) }
    }

    // Content area.
    Item {
        id: content
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.top

        Spinner {
            objectName: "openingSpinner"
            anchors.centerIn: parent
            size: 24
            color: Theme.inkSecondary
            visible: root.chat !== null && !root.chat.hasLoaded
            running: visible
        }

        // Made only while opening has failed with nothing to show.
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            active: root.chat !== null && root.chat.hasLoaded && root.chat.hasLoadError && root.chat.messageCount === 0
            sourceComponent: EmptyState {
                objectName: "openError"
                icon: "warning"
                title: qsTr("The chat didn't open")
                message: root.chat ? root.chat.loadError : ""
                actionTitle: qsTr("Try again")
                action: function() { root.chat.openChat() }
            }
        }

        // The transcript, laid out from the bottom up: its newest row sits
        // at the bottom edge, exactly where the list puts its first row, and
        // stays there as rows are added, grow or are made and dropped above.
        ListView {
            id: list
            objectName: "transcript"
            anchors.fill: parent
            visible: root.chat !== null && root.chat.hasLoaded
                     && !(root.chat.hasLoadError && root.chat.messageCount === 0)
            model: NewestFirstRows { source: root.chat ? root.chat.transcript : null }
            verticalLayoutDirection: ListView.BottomToTop
            spacing: 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // The first frame of the transcript makes only the rows in view;
            // the rows around them are made after it, for scrolling.
            cacheBuffer: drawn ? 800 : 0
            currentIndex: -1
            highlightFollowsCurrentItem: false
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            // A frame has shown rows of the transcript.
            property bool drawn: false
            Connections {
                target: list.Window.window
                enabled: !list.drawn && list.visible && list.count > 0
                function onFrameSwapped() { drawnLater.start() }
            }
            // On the next turn of the event loop: whatever else follows the
            // frames hears of this one before the rows around it are made.
            Timer {
                id: drawnLater
                interval: 0
                onTriggered: list.drawn = true
            }

            // Whether the end of the transcript is in view, read after every
            // move of the content (a drag, the wheel, the scroll bar, the
            // keys); while it is, a change of the list's own size keeps it.
            property bool pinned: true
            // The height `pinned` was last read at. A list whose height
            // changes moves its content before it tells of the new height:
            // that move is not the user's, and must not unpin the end
            // before the height's own handler has kept it.
            property real pinnedAtHeight: 0
            readonly property real columnWidth: Math.max(0, Math.min(720, width - 48))
            readonly property real columnX: Math.round((width - columnWidth) / 2)

            // The content position that shows the end of the transcript.
            function endY() {
                const at = contentY
                positionViewAtBeginning()
                const end = contentY
                contentY = at
                return end
            }
            function toEnd() {
                scrollAnimation.stop()
                positionViewAtBeginning()
                pinned = true
            }
            // Scrolls to the end, with a short glide or at once.
            function follow(animated) {
                if (!visible)
                    return
                const to = endY()
                if (!animated || Math.abs(to - contentY) < 1) {
                    toEnd()
                    return
                }
                scrollAnimation.to = to
                scrollAnimation.restart()
            }

            NumberAnimation {
                id: scrollAnimation
                target: list
                property: "contentY"
                duration: 250
                easing.type: Easing.OutCubic
                onFinished: list.toEnd()
            }

            // Qt 6.4 describes Qt.callLater to qmllint as a value, not a function.
            onVisibleChanged: if (visible) Qt.callLater(list.toEnd) // qmllint disable type
            onContentYChanged: if (!scrollAnimation.running && height === pinnedAtHeight) pinned = atYEnd
            // Not while it has no width yet: that would make rows at a width
            // of nothing, only to lay them out again at the real one.
            onHeightChanged: {
                pinnedAtHeight = height
                if (pinned && width > 0)
                    toEnd()
            }

            // The top of the transcript: the older-page spinner (coming into
            // view asks for the page before) and the empty-chat text.
            footer: Column {
                width: list.width
                topPadding: 24
                bottomPadding: 12

                Spinner {
                    id: olderSpinner
                    objectName: "olderSpinner"
                    visible: root.chat !== null && root.chat.hasOlder
                    // Within the list's viewport: it spins only while it can
                    // be seen.
                    readonly property bool inView: {
                        list.contentY
                        list.originY
                        list.height
                        list.contentHeight
                        // The list moves the footer once rows are added above
                        // it, after it has told of its new content height.
                        olderSpinner.parent.y
                        if (!visible || !list.visible)
                            return false
                        const top = olderSpinner.mapToItem(list, 0, 0).y
                        return top + height > 0 && top < list.height
                    }
                    // Asks for the page before each time the spinner comes
                    // into view, and again after a page that moved the
                    // paging position if it is still in view; a page that
                    // failed is asked for again only when it comes back.
                    // Checked once the list has settled: while it lays
                    // itself out the spinner passes through the viewport.
                    // The rows of a page that came are placed (with the
                    // footer) before the check, not at the next frame, which
                    // on a busy machine may come after it.
                    running: inView
                    onInViewChanged: olderCheck.restart()
                    Timer {
                        id: olderCheck
                        interval: 100
                        onTriggered: {
                            list.forceLayout()
                            if (olderSpinner.inView)
                                root.chat.loadOlderPage()
                        }
                    }
                    Connections {
                        target: root.chat
                        function onHasOlderChanged() { olderCheck.restart() }
                    }
                    size: 24
                    color: Theme.inkSecondary
                    height: visible ? 24 : 0
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Item {
                    visible: list.count === 0
                    width: parent.width
                    height: visible ? emptyText.implicitHeight + 48 : 0
                    TalvoText {
                        id: emptyText
                        objectName: "emptyChatText"
                        y: 48
                        x: list.columnX
                        width: list.columnWidth
                        text: qsTr("Ask me anything. I can find better prices, cancel subscriptions, and keep track of what you buy.")
                        style: Theme.body
                        color: Theme.inkSecondary
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }

            delegate: ChatRowView {
                objectName: "row_" + rowId
                x: list.columnX
                width: list.columnWidth
                chat: root.chat
            }

            // The end of the transcript: the assistant's status, then the
            // end marker.
            header: Column {
                width: list.width
                topPadding: 12
                bottomPadding: 24

                Row {
                    id: status
                    objectName: "typingStatus"
                    visible: root.showsStatus
                    x: list.columnX
                    width: list.columnWidth
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Talvo: %1").arg(statusText.text)

                    Item {
                        width: 32
                        height: 40
                        TalvoFace {
                            objectName: "typingFace"
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            size: 32
                            mode: root.chat && root.chat.isWaitingForUser ? TalvoFace.Waiting : TalvoFace.Looking
                            color: Theme.inverseFill
                        }
                    }
                    TalvoText {
                        id: statusText
                        objectName: "typingText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, status.width - 36)
                        text: root.chat ? root.chat.activityLabel : ""
                        style: Theme.callout
                        color: Theme.inkSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Behavior on text {
                            SequentialAnimation {
                                NumberAnimation { target: statusText; property: "opacity"; to: 0; duration: 150; easing.type: Easing.InOutQuad }
                                PropertyAction {}
                                NumberAnimation { target: statusText; property: "opacity"; to: 1; duration: 150; easing.type: Easing.InOutQuad }
                            }
                        }
                    }
                }
                // The end of the transcript.
                Item {
                    objectName: "bottomMarker"
                    width: 1
                    height: 1
                }
            }
        }
    }

    // Bottom bar.
    Column {
        id: bottomBar
        objectName: "bottomBar"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: Math.max(0, Math.min(720, root.width - 48))
        x: Math.round((root.width - width) / 2)
        spacing: 0

        // The dock and the strip, each with 4 more below it.
        Item {
            objectName: "dockSlot"
            readonly property Item dock: dockLoader.item as Item
            width: parent.width
            height: dock && dock.visible ? dock.height + 4 + 8 : 0
            Loader {
                id: dockLoader
                width: parent.width
                active: root.tasksAvailable
                sourceComponent: TaskAsksDock {
                    objectName: "asksDock"
                    model: root.tasks
                    hidden: root.chat ? root.chat.inputRequestIds : []
                    onOpen: taskId => root.openTask(taskId)
                }
            }
        }

        Item {
            objectName: "stripSlot"
            readonly property Item strip: stripLoader.item as Item
            width: parent.width
            height: strip && strip.visible ? strip.height + 4 + 8 : 0
            Loader {
                id: stripLoader
                width: parent.width
                active: root.tasksAvailable && root.tasks.atWorkRows.count > 0
                sourceComponent: TasksAtWork {
                    objectName: "tasksStrip"
                    tasks: root.tasks.atWorkRows
                    asksHere: root.tasks.openAskTaskIds
                    onOpen: taskId => root.openTask(taskId)
                    onDismiss: taskId => root.tasks.dismissTask(taskId)
                }
            }
        }

        Item {
            width: parent.width
            height: sendError.visible ? sendError.implicitHeight + 8 : 0
            TalvoText {
                id: sendError
                objectName: "sendError"
                visible: root.chat !== null && root.chat.sendError !== ""
                width: parent.width
                text: root.chat ? root.chat.sendError : ""
                style: Theme.caption
                color: Theme.danger
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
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
                // An empty field is one line of its font high, without the
                // spacing: the box keeps one line of the style all the same.
                height: Math.max(fieldScroll.height, lines.lineHeight + field.topPadding + field.bottomPadding, 36) + 12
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
                        // The body style's lines: the spacing under each
                        // line shared out above and below it.
                        topPadding: 10 + Theme.body.lineSpacing / 2
                        bottomPadding: 10 - Theme.body.lineSpacing / 2
                        leftPadding: 8
                        rightPadding: 0
                        background: null
                        wrapMode: TextEdit.Wrap
                        font: Theme.body.font
                        color: Theme.ink
                        TextLineSpacing {
                            id: lines
                            document: field.textDocument
                            style: Theme.body
                        }
                        // The field's own blink timer redraws it twice a
                        // second even with the caret below in place: it runs
                        // only while that caret blinks. Taking the focus
                        // starts it, also in a window that is not active,
                        // where the caret rests: it is stopped again once the
                        // focus has come.
                        property bool caretBlinks: false
                        onActiveFocusChanged: if (cursorVisible !== caretBlinks) cursorVisible = caretBlinks
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = false
                                return
                            }
                            root.sendDraft()
                        }
                        Keys.onEnterPressed: root.sendDraft()
                        cursorDelegate: Rectangle {
                            id: caret
                            objectName: "composerCaret"
                            width: 1
                            color: Theme.ink
                            visible: field.activeFocus && field.selectionStart === field.selectionEnd
                            // Blinking for a while after the last key (and on
                            // every move), then on for good.
                            readonly property bool blinking: blinkFor.running
                            onBlinkingChanged: {
                                field.caretBlinks = blinking
                                field.cursorVisible = blinking
                            }
                            Timer {
                                id: blinkFor
                                interval: root.caretBlinkTime
                                running: caret.visible && root.Window.active
                            }
                            Timer {
                                id: blink
                                // Qt 6.4 describes Qt.styleHints to qmllint as a plain QObject.
                                readonly property int flashTime: Qt.styleHints.cursorFlashTime // qmllint disable type
                                interval: Math.max(100, flashTime / 2)
                                repeat: true
                                running: blinkFor.running && flashTime > 0
                                onTriggered: caret.opacity = caret.opacity > 0 ? 0 : 1
                                onRunningChanged: caret.opacity = 1
                            }
                            Connections {
                                target: field
                                function onCursorPositionChanged() { caret.wake() }
                                function onTextChanged() { caret.wake() }
                                function onActiveFocusChanged() { caret.wake() }
                            }
                            function wake() {
                                caret.opacity = 1
                                if (caret.visible && root.Window.active)
                                    blinkFor.restart()
                            }
                        }
                    }
                }

                Text {
                    objectName: "composerPlaceholder"
                    x: fieldScroll.x + field.leftPadding
                    y: fieldScroll.y + field.topPadding
                    visible: field.length === 0 && !field.preeditText
                    text: qsTr("Message Talvo")
                    font: Theme.body.font
                    color: Theme.inkSecondary
                    textFormat: Text.PlainText
                }

                IconButton {
                    objectName: "sendButton"
                    visible: !root.showsStop
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    icon.name: "send"
                    label: qsTr("Send")
                    size: 36
                    filled: true
                    // A click leaves the keyboard in the composer.
                    focusPolicy: Qt.TabFocus
                    enabled: root.hasDraftText
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.sendDraft()
                }
                IconButton {
                    objectName: "stopButton"
                    // Stop takes Send's place when a turn starts, which can
                    // happen between the two clicks of a double-click on
                    // Send: for a moment after it appears it takes no click.
                    property double shownAt: 0
                    onVisibleChanged: if (visible) shownAt = Date.now()
                    visible: root.showsStop
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    icon.name: "stop"
                    label: qsTr("Stop")
                    size: 36
                    filled: true
                    focusPolicy: Qt.TabFocus
                    onClicked: if (Date.now() - shownAt >= 500) root.chat.stopTurn()
                }
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: !root.showsStop
        onActivated: root.sendDraft()
    }
}
