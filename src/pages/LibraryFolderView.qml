import QtQuick
import QtQuick.Dialogs
import QtQuick.Shapes
import Talvo.Design
import Talvo.Pages

// One folder of the library: header with the title and "Upload", search,
// the folder's error text, the files being uploaded, then the entries.
// Files dropped on the page or chosen with "Upload" go into this folder.
Item {
    id: page

    property LibraryModel model
    property string folder: ""
    property bool canGoBack: false
    property bool isDropTarget: false

    signal openFolder(string path)
    signal back()

    function appeared() { folderState.appeared() }
    function disappeared() { folderState.disappeared() }

    LibraryFolder {
        id: folderState
        model: page.model
        folder: page.folder
        onFolderOpened: (path) => page.openFolder(path)
    }

    PageColumn {
        id: column
        objectName: "libraryPage"
        anchors.fill: parent
        maxWidth: 720

        PageHeader {
            width: parent.width
            title: folderState.title

            IconButton {
                objectName: "libraryBack"
                visible: page.canGoBack
                icon.name: "back"
                label: qsTr("Back")
                size: 32
                onClicked: page.back()
            }

            TalvoButton {
                id: uploadButton
                objectName: "libraryUpload"
                kind: "primary"
                compact: true
                text: qsTr("Upload")
                contentItem: Row {
                    spacing: 4
                    TalvoIconImage {
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "upload"
                        size: 16
                        color: uploadButton.labelColor
                    }
                    TalvoText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: uploadButton.text
                        style: Theme.calloutStrong
                        color: uploadButton.labelColor
                    }
                }
                onClicked: fileDialog.open()
            }
        }

        SearchField {
            objectName: "librarySearch"
            width: parent.width
            prompt: qsTr("Search files")
            text: folderState.search
            onEdited: (t) => folderState.search = t
        }

        TalvoText {
            objectName: "libraryError"
            visible: folderState.errorText.length > 0
            width: parent.width
            text: folderState.errorText
            style: Theme.callout
            color: Theme.danger
            wrapMode: Text.Wrap
        }

        Repeater {
            model: page.model ? page.model.uploading : []

            Row {
                required property string modelData
                objectName: "libraryUploading"
                spacing: 8
                Spinner {
                    size: 14
                    color: Theme.inkSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                TalvoText {
                    objectName: "libraryUploadingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Uploading ") + modelData
                    style: Theme.callout
                    color: Theme.inkSecondary
                }
            }
        }

        SkeletonRows {
            objectName: "librarySkeleton"
            visible: !folderState.loaded
            count: 4
        }

        EmptyState {
            objectName: "libraryEmpty"
            width: parent.width
            visible: folderState.loaded && folderState.rows.count === 0
            icon: folderState.emptyIcon
            title: folderState.emptyTitle
            message: folderState.emptyMessage
        }

        Column {
            objectName: "libraryRows"
            width: parent.width
            visible: folderState.loaded && folderState.rows.count > 0

            Repeater {
                model: folderState.rows

                LibraryRow {
                    required path
                    required displayName
                    required subtitle
                    required iconName
                    required isFolder
                    objectName: "libraryRow_" + path
                    width: parent.width
                    isOpening: folderState.opening === path
                    onClicked: folderState.open(path)
                    onContextMenuRequested: (at) => {
                        rowMenu.path = path
                        rowMenu.popup(this, at)
                    }
                }
            }
        }
    }

    TalvoMenu {
        id: rowMenu
        objectName: "libraryRowMenu"
        property string path
        TalvoMenuItem {
            objectName: "libraryDelete"
            text: qsTr("Delete")
            danger: true
            onTriggered: folderState.deleteEntry(rowMenu.path)
        }
    }

    DropArea {
        objectName: "libraryDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            page.isDropTarget = true
            drag.accept(Qt.CopyAction)
        }
        onExited: page.isDropTarget = false
        onDropped: (drop) => {
            page.isDropTarget = false
            folderState.upload(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }

    Shape {
        id: dropBorder
        objectName: "libraryDropBorder"
        anchors.fill: parent
        anchors.margins: 16
        visible: page.isDropTarget
        enabled: false

        readonly property real r: 24
        readonly property real inset: 1
        readonly property real w: width - inset
        readonly property real h: height - inset

        ShapePath {
            strokeColor: Theme.inverseFill
            strokeWidth: 2
            strokeStyle: ShapePath.DashLine
            dashPattern: [3, 3]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            fillColor: "transparent"
            startX: dropBorder.inset + dropBorder.r; startY: dropBorder.inset
            PathLine { x: dropBorder.w - dropBorder.r; y: dropBorder.inset }
            PathArc { x: dropBorder.w; y: dropBorder.inset + dropBorder.r; radiusX: dropBorder.r; radiusY: dropBorder.r }
            PathLine { x: dropBorder.w; y: dropBorder.h - dropBorder.r }
            PathArc { x: dropBorder.w - dropBorder.r; y: dropBorder.h; radiusX: dropBorder.r; radiusY: dropBorder.r }
            PathLine { x: dropBorder.inset + dropBorder.r; y: dropBorder.h }
            PathArc { x: dropBorder.inset; y: dropBorder.h - dropBorder.r; radiusX: dropBorder.r; radiusY: dropBorder.r }
            PathLine { x: dropBorder.inset; y: dropBorder.inset + dropBorder.r }
            PathArc { x: dropBorder.inset + dropBorder.r; y: dropBorder.inset; radiusX: dropBorder.r; radiusY: dropBorder.r }
        }
    }

    // Made with the page but opened only from the Upload button (a dialog
    // opened while it is being made has nothing to show yet).
    FileDialog {
        id: fileDialog
        objectName: "libraryFileDialog"
        title: qsTr("Upload")
        fileMode: FileDialog.OpenFiles
        // The page may be made before it is in a window.
        parentWindow: page.Window.window
        currentFolder: FileChooser.startFolder
        options: FileChooser.usesPortal ? 0 : FileDialog.DontUseNativeDialog
        onAccepted: folderState.upload(selectedFiles)
    }

    LibraryPreview {
        objectName: "libraryPreview"
        folderState: folderState
    }
}
