import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Window
import Talvo.Design
import Talvo.Pages

// The preview window of a fetched library file: an image fitted into the
// window, or the text of a text file. Closing the window ends the preview.
Window {
    id: win

    property LibraryFolder folderState

    width: 720
    height: 560
    color: Theme.canvas
    title: folderState ? folderState.previewTitle : ""
    visible: folderState !== null && folderState.preview.toString().length > 0
    onClosing: if (folderState) folderState.closePreview()

    Image {
        objectName: "libraryPreviewImage"
        anchors.fill: parent
        anchors.margins: 16
        visible: win.folderState !== null && win.folderState.previewKind === "image"
        source: visible ? win.folderState.preview : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    Controls.ScrollView {
        anchors.fill: parent
        visible: win.folderState !== null && win.folderState.previewKind === "text"

        TalvoText {
            objectName: "libraryPreviewText"
            width: win.width - 32
            x: 16
            topPadding: 16
            bottomPadding: 16
            text: win.folderState ? win.folderState.previewText : ""
            textFormat: Text.PlainText
            style: Theme.callout
            font.family: Theme.monoFamily
            wrapMode: Text.Wrap
        }
    }
}
