import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Client
import Talvo.App

// The one window: always light, 1200 × 800 at first, at least 760 × 520, with
// the "Talvo" and "Go" menus and their shortcuts.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    required property SessionStore session
    required property AppNavigation navigation
    required property AppUpdater updater

    title: "Talvo"
    width: 1200
    height: 800
    minimumWidth: 760
    minimumHeight: 520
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

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            objectName: "talvoMenu"
            title: qsTr("Talvo")
            MenuItem {
                objectName: "settingsCommand"
                text: qsTr("Settings…")
                enabled: window.enabledFor(AppSection.Settings)
                onTriggered: commands.openSettings()
            }
            MenuItem {
                objectName: "signOutCommand"
                text: qsTr("Sign Out")
                visible: commands.signedIn
                height: visible ? implicitHeight : 0
                onTriggered: commands.signOut()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "quitCommand"
                text: qsTr("Quit Talvo")
                onTriggered: Qt.quit()
            }
        }
        Menu {
            objectName: "goMenu"
            title: qsTr("Go")
            Repeater {
                model: AppSections.all
                MenuItem {
                    required property var modelData
                    objectName: "goCommand_" + modelData.icon
                    text: modelData.title
                    enabled: window.enabledFor(modelData.section)
                    onTriggered: commands.goTo(modelData.section)
                }
            }
        }
    }

    Repeater {
        model: AppSections.all
        Item {
            required property var modelData
            Shortcut {
                sequence: modelData.shortcut
                enabled: window.enabledFor(modelData.section)
                onActivated: commands.goTo(modelData.section)
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+,"
        enabled: window.enabledFor(AppSection.Settings)
        onActivated: commands.openSettings()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    UpdateDialog {
        objectName: "updateDialog"
        prompt: window.updater.prompt
        transientParent: window
    }

    RootView {
        objectName: "rootView"
        anchors.fill: parent
        session: window.session
        navigation: window.navigation
        updater: window.updater
    }
}
