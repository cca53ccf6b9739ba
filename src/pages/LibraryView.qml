import QtQuick
import QtQuick.Controls.Basic as Controls
import Talvo.Design
import Talvo.Pages

// The Library section: a stack of folder pages, the root first. A folder row
// pushes the folder's page; going back pops it and lists the parent again.
Item {
    id: root

    property LibraryModel model
    // The folder paths of the pushed pages, in order.
    readonly property var path: stack.pathList

    Controls.StackView {
        id: stack
        objectName: "libraryStack"
        anchors.fill: parent

        property var pathList: []

        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null

        initialItem: folderPage.createObject(stack, {folder: "", canGoBack: false})

        function openFolder(folderPath) {
            pathList = pathList.concat([folderPath])
            push(folderPage.createObject(stack, {folder: folderPath, canGoBack: true}))
        }
        function back() {
            if (depth <= 1)
                return
            pathList = pathList.slice(0, pathList.length - 1)
            pop(Controls.StackView.Immediate)
        }
    }

    Component {
        id: folderPage

        LibraryFolderView {
            objectName: "libraryFolder_" + folder
            model: root.model
            Controls.StackView.onActivated: appeared()
            Controls.StackView.onDeactivated: disappeared()
            Controls.StackView.onRemoved: destroy()
            onOpenFolder: (p) => stack.openFolder(p)
            onBack: stack.back()
        }
    }
}
