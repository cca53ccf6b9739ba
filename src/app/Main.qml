import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Client
import Talvo.App

// The one window: always light, 1200 × 800 at first, its content at least
// 760 × 520, with the "Talvo" and "Go" menus and their shortcuts.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    required property SessionStore session
    required property AppNavigation navigation
    required property AppUpdater updater

    title: "Talvo"
    width: 1200
    height: 800
    // The content keeps its 760 × 520; the menu bar comes on top of that.
    minimumWidth: 760
    minimumHeight: 520 + (menuBar ? menuBar.height : 0)
    visible: true
    color: Theme.canvas
    palette.window: Theme.canvas
    palette.windowText: Theme.ink
    palette.base: Theme.canvas
    palette.text: Theme.ink
    palette.button: Theme.surface
    palette.buttonText: Theme.ink

    AppCommands {
        id: commands
        session: window.session
        navigation: window.navigation
    }

    // A binding that calls canGoTo() also reads what it depends on.
    function enabledFor(section) {
        return commands.signedIn && window.navigation.tasksEnabled !== undefined && commands.canGoTo(section)
    }

    // The menus' items are made when a menu first opens; their key
    // combinations work from the start through the window's Shortcuts below.
    menuBar: TalvoMenuBar {
        objectName: "menuBar"
        TalvoMenu {
            objectName: "talvoMenu"
            title: qsTr("Talvo")
            later: [
                Component {
                    TalvoMenuItem {
                        objectName: "settingsCommand"
                        text: qsTr("Settings…")
                        shortcut: commands.shortcutText("Ctrl+,")
                        enabled: window.enabledFor(AppSection.Settings)
                        onTriggered: commands.openSettings()
                    }
                },
                Component {
                    TalvoMenuItem {
                        objectName: "signOutCommand"
                        text: qsTr("Sign Out")
                        visible: commands.signedIn
                        onTriggered: commands.signOut()
                    }
                },
                Component {
                    TalvoMenuSeparator {}
                },
                Component {
                    TalvoMenuItem {
                        objectName: "quitCommand"
                        text: qsTr("Quit Talvo")
                        shortcut: commands.shortcutText("Ctrl+Q")
                        onTriggered: commands.quit()
                    }
                }
            ]
        }
        TalvoMenu {
            id: goMenu
            objectName: "goMenu"
            title: qsTr("Go")
            Instantiator {
                model: goMenu.wanted ? AppSections.all : []
                onObjectAdded: (index, object) => goMenu.insertItem(index, object as Item)
                TalvoMenuItem {
                    required property var modelData
                    objectName: "goCommand_" + modelData.icon
                    text: modelData.title
                    shortcut: commands.shortcutText(modelData.shortcut)
                    enabled: window.enabledFor(modelData.section)
                    onTriggered: commands.goTo(modelData.section)
                }
            }
        }
    }

    Repeater {
        model: AppSections.all
        Item {
            id: sectionKey
            required property var modelData
            Shortcut {
                sequence: sectionKey.modelData.shortcut
                enabled: window.enabledFor(sectionKey.modelData.section)
                onActivated: commands.goTo(sectionKey.modelData.section)
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+,"
        enabled: window.enabledFor(AppSection.Settings)
        onActivated: commands.openSettings()
    }
    // Quit works from every window of the app (the update dialog too).
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: commands.quit()
    }

    // The update dialog's window is made the first time its prompt has
    // something to say; it hides itself again when the prompt is done.
    Loader {
        id: updateDialog
        readonly property bool wanted: window.updater.prompt !== null && window.updater.prompt.kind !== ""
        function make() {
            if (wanted && !item)
                setSource(Qt.resolvedUrl("UpdateDialog.qml"),
                          { objectName: "updateDialog", prompt: window.updater.prompt, transientParent: window })
        }
        onWantedChanged: make()
        Component.onCompleted: make()
    }

    RootView {
        objectName: "rootView"
        anchors.fill: parent
        session: window.session
        navigation: window.navigation
        updater: window.updater
    }
}
