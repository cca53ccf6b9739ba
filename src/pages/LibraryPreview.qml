import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Dialogs
import Talvo.Design
import Talvo.Pages

// The preview of a fetched library file, read-only, in a window of its own
// that stays with the main one and opens centred on it, titled with the
// file's name: a picture fitted into the window, the text of a text file, or
// the pages of a PDF. A file none of these shows offers "Save a Copy…", as
// does a document that no application of the desktop could open.
// Closing the window (Escape, Ctrl+W) ends the preview and removes its copy.
Window {
    id: win

    property LibraryFolder folderState
    // The main window (any QWindow): the preview stays with it.
    property var parentWindow: null
    readonly property string kind: folderState ? folderState.previewKind : ""
    readonly property bool shown: folderState !== null && String(folderState.preview).length > 0
    // A picture or PDF that turns out unreadable (or a PDF viewer that
    // cannot be loaded) is offered for saving too.
    readonly property bool unreadable: (kind === "image" && picture.failed)
                                       || (kind === "pdf" && (pdf.status === Loader.Error
                                                              || (pdf.status === Loader.Ready && (pdf.item as LibraryPdfView).failed)))

    transientParent: parentWindow
    width: parentWindow ? Math.max(360, Math.min(760, parentWindow.width - 80)) : 720
    height: parentWindow ? Math.max(280, Math.min(600, parentWindow.height - 80)) : 560
    minimumWidth: 320
    minimumHeight: 240
    color: Theme.canvas
    title: folderState ? folderState.previewTitle : ""

    // Centred on the main window.
    function place() {
        if (!parentWindow)
            return
        x = parentWindow.x + Math.round((parentWindow.width - width) / 2)
        y = parentWindow.y + Math.round((parentWindow.height - height) / 2)
    }

    onShownChanged: {
        if (shown) {
            place()
            show()
            raise()
            requestActivate()
            focusContent()
        } else {
            hide()
        }
    }
    onClosing: if (folderState) folderState.closePreview()

    // The keyboard goes to what shows the file, so that the keys move it.
    function focusContent() {
        if (kind === "text")
            textView.forceActiveFocus()
        else if (kind === "pdf" && pdf.status === Loader.Ready)
            pdf.forceActiveFocus()
    }

    // The keys of a reading view: a page down or up (Page Down, Space, Page
    // Up), a line (the arrows), the ends (Home, End, with Ctrl too). The
    // list knows the height of the rows it has not made only roughly: the
    // ends are reached through the list, then its margin.
    function scrollByKey(view: ListView, event: KeyEvent) {
        if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
            if (event.key === Qt.Key_Home) {
                view.positionViewAtBeginning()
                scrollTo(view, -Infinity)
            } else {
                view.positionViewAtEnd()
                scrollTo(view, Infinity)
            }
            event.accepted = true
            return
        }
        const page = view.height - 40
        const step = event.key === Qt.Key_PageDown || event.key === Qt.Key_Space ? page
                   : event.key === Qt.Key_PageUp ? -page
                   : event.key === Qt.Key_Down ? 40 : event.key === Qt.Key_Up ? -40 : 0
        if (step === 0)
            return
        scrollTo(view, view.contentY + step)
        event.accepted = true
    }

    function scrollTo(view: ListView, y: real) {
        const top = view.originY - view.topMargin
        const bottom = Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height)
        view.contentY = Math.max(top, Math.min(bottom, y))
    }

    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        context: Qt.WindowShortcut
        enabled: win.visible
        onActivated: win.close()
    }

    PreviewImage {
        id: picture
        objectName: "libraryPreviewImage"
        anchors.fill: parent
        anchors.margins: 16
        visible: win.kind === "image" && !failed
        source: win.kind === "image" && win.folderState ? win.folderState.preview : ""
    }

    // The text of a text file, cut into pieces of a few whole lines that
    // the list lays out as they come into view: a megabyte on one line opens
    // as fast as a megabyte of words.
    PreviewText {
        id: previewText
        text: win.kind === "text" && win.folderState ? win.folderState.previewText : ""
        font: Qt.font({ family: Theme.monoFamily, pixelSize: Theme.callout.size })
    }

    ListView {
        id: textView
        objectName: "libraryPreviewText"
        anchors.fill: parent
        visible: win.kind === "text"
        model: previewText
        clip: true
        topMargin: 16
        bottomMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        reuseItems: true
        activeFocusOnTab: true
        Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AsNeeded }

        // The width the pieces are cut for: taken at once while nothing is
        // shown, else a moment after a resize ends (meanwhile the pieces
        // keep their width and the list clips them).
        readonly property real textWidth: width > 32 ? Math.max(40, width - 32) : 0
        onTextWidthChanged: if (previewText.lineWidth === 0 || count === 0) win.applyTextWidth(); else relayout.restart()

        Keys.onPressed: event => win.scrollByKey(textView, event)

        delegate: TalvoText {
            required property string pieceText
            // The lines the piece was cut to (what it lays out into).
            required property int pieceLines

            x: 16
            width: previewText.lineWidth
            text: pieceText
            style: Theme.callout
            font: previewText.font
            wrapMode: Text.Wrap
        }
    }

    Timer {
        id: relayout
        interval: 150
        onTriggered: win.applyTextWidth()
    }

    // Cuts the pieces for the view's width, keeping the line at its top.
    function applyTextWidth() {
        const top = textTopOffset()
        previewText.lineWidth = textView.textWidth
        if (top <= 0 || textView.count === 0)
            return
        const index = previewText.pieceAt(top)
        textView.positionViewAtIndex(index, ListView.Beginning)
        scrollTo(textView, textView.contentY + previewText.lineInPiece(top) * Theme.callout.lineHeightPx)
    }

    // Where the line at the top of the view starts in the text.
    function textTopOffset() {
        if (textView.count === 0)
            return 0
        const index = textView.indexAt(17, textView.contentY)
        if (index < 0)
            return 0
        const item = textView.itemAtIndex(index)
        const line = Math.floor((textView.contentY - item.y) / Theme.callout.lineHeightPx)
        return previewText.lineStart(index, line)
    }

    // The PDF viewer is loaded only when a PDF is shown.
    Loader {
        id: pdf
        objectName: "libraryPreviewPdf"
        anchors.fill: parent
        active: win.kind === "pdf"
        visible: active && !win.unreadable
        source: Qt.resolvedUrl("LibraryPdfView.qml")
        onLoaded: {
            item.source = Qt.binding(() => win.folderState ? win.folderState.preview : "")
            if (win.shown)
                win.focusContent()
        }
        Keys.onPressed: event => win.scrollByKey((pdf.item as LibraryPdfView).pageList, event)
    }

    // Nothing here shows this file: it can be saved to a folder of the
    // user's choice and opened from there.
    Column {
        objectName: "libraryPreviewOther"
        visible: win.kind === "other" || win.unreadable
        anchors.centerIn: parent
        width: Math.min(400, win.width - 48)
        spacing: 12

        TalvoIconImage {
            anchors.horizontalCenter: parent.horizontalCenter
            icon: "file"
            size: 40
            color: Theme.inkSecondary
        }
        TalvoText {
            objectName: "libraryPreviewOtherTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: win.title
            style: Theme.bodyStrong
            color: Theme.ink
            wrapMode: Text.Wrap
        }
        TalvoText {
            objectName: "libraryPreviewOtherMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: {
                if (!win.folderState)
                    return ""
                const type = win.folderState.previewTypeName
                if (win.folderState.desktopCouldNotOpen)
                    return type.length > 0
                            ? qsTr("No app on this computer could open this file (%1). Save a copy to open it another way.").arg(type)
                            : qsTr("No app on this computer could open this file. Save a copy to open it another way.")
                return type.length > 0
                        ? qsTr("Talvo can't show this file (%1). Save a copy to open it with another app.").arg(type)
                        : qsTr("Talvo can't show this file. Save a copy to open it with another app.")
            }
            style: Theme.callout
            color: Theme.inkSecondary
            wrapMode: Text.Wrap
        }
        TalvoButton {
            objectName: "libraryPreviewSave"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "primary"
            compact: true
            text: qsTr("Save a Copy\u2026")
            enabled: win.folderState !== null && !win.folderState.saving
            onClicked: folderDialog.open()
        }
        TalvoText {
            objectName: "libraryPreviewSaveError"
            visible: text.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: win.folderState ? win.folderState.saveError : ""
            style: Theme.callout
            color: Theme.danger
            wrapMode: Text.Wrap
        }
    }

    // Where "Save a Copy…" puts the copy: the desktop's own chooser through
    // the portal where one runs, else Qt's own dialog.
    FolderDialog {
        id: folderDialog
        objectName: "libraryPreviewFolderDialog"
        title: qsTr("Save a Copy")
        parentWindow: win
        currentFolder: FileChooser.startFolder
        // Qt 6.4's type description of the dialogs leaves out their options.
        options: FileChooser.usesPortal ? 0 : FolderDialog.DontUseNativeDialog // qmllint disable type
        onAccepted: if (win.folderState) win.folderState.saveCopy(selectedFolder)
    }
}
