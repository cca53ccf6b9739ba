import QtQuick
import QtQuick.Controls.Basic as Controls
import Talvo.Pages

// The Library section: a stack of folder pages, the root first. A folder row
// pushes the folder's page; going back (its back control, Alt+Left, or
// Backspace outside a text field) pops it and lists the parent again.
Item {
    id: root

    property LibraryModel model

    Controls.StackView {
        id: stack
        objectName: "libraryStack"
        anchors.fill: parent

        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null

        initialItem: folderPage.createObject(stack, {folder: "", canGoBack: false})

        function openFolder(folderPath) {
            push(folderPage.createObject(stack, {folder: folderPath, canGoBack: true}))
        }
        function back() {
            if (depth <= 1)
                return
            pop(Controls.StackView.Immediate)
        }
    }

    Shortcut {
        // A text field keeps Backspace for itself.
        sequences: ["Alt+Left", "Backspace"]
        enabled: root.visible && stack.depth > 1
        onActivated: stack.back()
    }

    Component {
        id: folderPage

        LibraryFolderView {
            objectName: "libraryFolder_" + folder
            model: root.model
            Controls.StackView.onActivated: {
                appeared()
                // Keys go on working in the page the keys led to.
                if (root.visible)
                    rows.forceActiveFocus()
            }
            Controls.StackView.onDeactivated: disappeared()
            Controls.StackView.onRemoved: destroy()
            onOpenFolder: (p) => stack.openFolder(p)
            onBack: stack.back()
        }
    }
}
