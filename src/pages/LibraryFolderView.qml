import QtQuick
import QtQuick.Controls.Basic as Controls
import QtQuick.Dialogs
import QtQuick.Shapes
import Talvo.Design
import Talvo.Pages

// One folder of the library: header with the title and "Upload", search,
// the folder's error text, the last failed action, the files being uploaded,
// then the entries. The page is one list: its rows are made as they scroll
// into view, and everything above them is the list's header. Files dropped on
// the page or chosen with "Upload" go into this folder.
//
// Keys, while the list has the focus: the arrows move through the rows,
// Return opens the selected one, Delete deletes it after a question, the menu
// key opens its menu.
Rectangle {
    id: page

    property LibraryModel model
    property string folder: ""
    property bool canGoBack: false
    property bool isDropTarget: false
    readonly property alias rows: list
    readonly property alias folderState: folderState

    signal openFolder(string path)
    signal back()

    function appeared() { folderState.appeared() }
    function disappeared() { folderState.disappeared() }

    color: Theme.canvas

    LibraryFolder {
        id: folderState
        model: page.model
        folder: page.folder
        onFolderOpened: (path) => page.openFolder(path)
    }

    ListView {
        id: list
        objectName: "libraryPage"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Empty until the folder has loaded.
        model: folderState.rows
        // The page's column: at most 720 wide, centred, 32 from the sides.
        readonly property real columnWidth: Math.max(0, Math.min(720, width - 64))
        readonly property real columnX: Math.round((width - columnWidth) / 2)

        activeFocusOnTab: true
        keyNavigationEnabled: true
        currentIndex: -1
        highlightFollowsCurrentItem: false
        cacheBuffer: 400

        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        onCountChanged: if (currentIndex >= count) currentIndex = count - 1
        // A page at its top stays there when the texts above the rows come
        // or go: the list would keep its position and cut the header off.
        property bool atTop: true
        onContentYChanged: atTop = contentY - originY < 1
        onOriginYChanged: if (atTop) contentY = originY

        // The path of the selected row.
        function selectedPath() {
            const item = currentIndex >= 0 ? itemAtIndex(currentIndex) as LibraryRow : null
            return item ? item.path : ""
        }

        Keys.onPressed: (event) => {
            if (count === 0)
                return
            if (event.key === Qt.Key_Home)
                currentIndex = 0
            else if (event.key === Qt.Key_End)
                currentIndex = count - 1
            else
                return
            event.accepted = true
        }
        Keys.onReturnPressed: if (selectedPath() !== "") folderState.open(selectedPath())
        Keys.onEnterPressed: if (selectedPath() !== "") folderState.open(selectedPath())
        Keys.onDeletePressed: if (selectedPath() !== "") deleteQuestion.ask(selectedPath())
        Keys.onMenuPressed: {
            const item = currentIndex >= 0 ? itemAtIndex(currentIndex) as LibraryRow : null
            if (item)
                item.contextMenuRequested(Qt.point(item.width / 2, item.height / 2))
        }

        Controls.ScrollBar.vertical: Controls.ScrollBar {
            objectName: "pageScrollBar"
            visible: list.contentHeight > list.height
            policy: Controls.ScrollBar.AlwaysOn
        }

        header: Column {
            id: top
            objectName: "pageColumn"
            x: list.columnX
            width: list.columnWidth
            spacing: 16
            bottomPadding: 16

            PageHeader {
                width: parent.width
                title: folderState.title

                leading: IconButton {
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
                id: searchField
                objectName: "librarySearch"
                width: parent.width
                prompt: qsTr("Search files")
                text: folderState.search
                onEdited: (t) => folderState.search = t
                // Typing here leaves no row selected: the list gives the
                // keys to its selected row whenever that row changes, and the
                // search moves rows.
                Connections {
                    target: searchField.input
                    function onActiveFocusChanged() {
                        if (searchField.input.activeFocus)
                            list.currentIndex = -1
                    }
                }
                // Down from the search (the field leaves it unused) moves
                // into the rows.
                Keys.onDownPressed: {
                    list.forceActiveFocus()
                    if (list.count > 0 && list.currentIndex < 0)
                        list.currentIndex = 0
                }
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

            // The last failed upload, delete or preview: it stays until it is
            // dismissed or another of them starts.
            Item {
                objectName: "libraryFailure"
                visible: folderState.failureText.length > 0
                width: parent.width
                height: Math.max(failureText.implicitHeight, dismiss.height)

                TalvoText {
                    id: failureText
                    objectName: "libraryFailureText"
                    anchors.left: parent.left
                    anchors.right: dismiss.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: folderState.failureText
                    style: Theme.callout
                    color: Theme.danger
                    wrapMode: Text.Wrap
                }
                IconButton {
                    id: dismiss
                    objectName: "libraryFailureDismiss"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon.name: "close"
                    label: qsTr("Dismiss")
                    size: 28
                    onClicked: folderState.dismissFailure()
                }
            }

            Repeater {
                model: page.model ? page.model.uploading : []

                Row {
                    id: upload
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
                        text: qsTr("Uploading %1").arg(upload.modelData)
                        style: Theme.callout
                        color: Theme.inkSecondary
                    }
                }
            }

            // Shown while the folder has never loaded; an error takes its place.
            SkeletonRows {
                objectName: "librarySkeleton"
                visible: !folderState.loaded && folderState.errorText.length === 0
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
        }

        delegate: LibraryRow {
            required property int index
            required path
            required displayName
            required subtitle
            required iconName
            required isFolder
            objectName: "libraryRow_" + path
            x: list.columnX
            width: list.columnWidth
            isOpening: folderState.opening === path
            selected: ListView.isCurrentItem && list.activeFocus
            onClicked: {
                list.currentIndex = index
                list.forceActiveFocus()
                folderState.open(path)
            }
            onContextMenuRequested: (at) => {
                list.currentIndex = index
                list.forceActiveFocus()
                rowMenu.path = path
                rowMenu.popup(this, at)
            }
        }

        footer: Item {
            width: list.width
            height: 48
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

    // The question the Delete key asks before a row is deleted.
    Controls.Popup {
        id: deleteQuestion
        objectName: "libraryDeleteQuestion"
        property string path
        property string name

        function ask(entryPath) {
            path = entryPath
            name = folderState.displayNameOf(entryPath)
            open()
        }
        function confirm() {
            const target = path
            close()
            folderState.deleteEntry(target)
        }

        parent: page
        anchors.centerIn: parent
        modal: true
        focus: true
        width: Math.min(400, page.width - 64)
        padding: 24
        closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
        onClosed: list.forceActiveFocus()

        background: Rectangle {
            radius: 24
            color: Theme.canvas
            border.width: 1
            border.color: Theme.hairline
        }

        contentItem: Column {
            spacing: 20
            focus: true
            Keys.onReturnPressed: deleteQuestion.confirm()
            Keys.onEnterPressed: deleteQuestion.confirm()

            TalvoText {
                objectName: "libraryDeleteTitle"
                width: deleteQuestion.availableWidth
                text: qsTr("Delete \u201C%1\u201D?").arg(deleteQuestion.name)
                style: Theme.bodyStrong
                color: Theme.ink
                wrapMode: Text.Wrap
            }
            Row {
                x: deleteQuestion.availableWidth - width
                spacing: 8
                TalvoButton {
                    objectName: "libraryDeleteCancel"
                    kind: "secondary"
                    compact: true
                    text: qsTr("Cancel")
                    onClicked: deleteQuestion.close()
                }
                TalvoButton {
                    objectName: "libraryDeleteConfirm"
                    kind: "danger"
                    compact: true
                    text: qsTr("Delete")
                    onClicked: deleteQuestion.confirm()
                }
            }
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
        // Qt 6.4's type description of the dialogs leaves out their options.
        options: FileChooser.usesPortal ? 0 : FileDialog.DontUseNativeDialog // qmllint disable type
        onAccepted: folderState.upload(selectedFiles)
    }

    LibraryPreview {
        objectName: "libraryPreview"
        folderState: folderState
        parentWindow: page.Window.window
    }
}
