import QtQuick
import Talvo.Design
import Talvo.Client
import Talvo.Tasks
import Talvo.Chat
import Talvo.Pages
import Talvo.App

// The signed-in window: the sidebar beside the page of the current section.
// The controller makes the page models once and keeps them while the shell
// exists; switching sections builds the page afresh.
Rectangle {
    id: root
    objectName: "appShell"

    property SessionStore session
    property AppNavigation navigation
    property AppUpdater updater
    readonly property alias controller: controller

    readonly property int section: navigation ? navigation.section : AppSection.Chat
    // The sidebar is 240 wide at first; dragging its edge makes it 200 to 320.
    property real sidebarWidth: 240
    readonly property real sidebarMinimum: 200
    readonly property real sidebarMaximum: 320

    color: Theme.canvas

    ShellController {
        id: controller
        navigation: root.navigation
        api: root.session ? root.session.api : null
    }

    Component.onCompleted: controller.appear()
    Component.onDestruction: controller.disappear()

    Sidebar {
        id: sidebar
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Math.max(root.sidebarMinimum, Math.min(root.sidebarMaximum, root.sidebarWidth))
        navigation: root.navigation
        session: root.session
        updater: root.updater
        showsTasks: controller.showsTasks
    }

    Rectangle {
        objectName: "sidebarDivider"
        anchors.left: sidebar.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.hairline
    }

    // The sidebar's edge, a little wider than the line to be easy to take.
    MouseArea {
        id: handle
        objectName: "sidebarHandle"
        x: sidebar.width - 3
        width: 7
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        z: 1
        cursorShape: Qt.SplitHCursor
        preventStealing: true

        property real pressedAt: 0
        property real widthAtPress: 0

        onPressed: mouse => {
            pressedAt = mapToItem(root, mouse.x, 0).x
            widthAtPress = sidebar.width
        }
        onPositionChanged: mouse => {
            if (!pressed)
                return
            const wanted = widthAtPress + mapToItem(root, mouse.x, 0).x - pressedAt
            root.sidebarWidth = Math.max(root.sidebarMinimum, Math.min(root.sidebarMaximum, wanted))
        }
    }

    Item {
        id: detail
        objectName: "detail"
        anchors.left: sidebar.right
        anchors.leftMargin: 1
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Loader {
            id: page
            objectName: "detailPage"
            anchors.fill: parent
            sourceComponent: root.section === AppSection.Chat ? chatPage
                           : root.section === AppSection.Tasks ? tasksPage
                           : root.section === AppSection.Library ? libraryPage
                           : root.section === AppSection.Plugins ? pluginsPage
                           : settingsPage
        }
    }

    Component {
        id: chatPage
        ChatView {
            objectName: "chatPage"
            chat: controller.chat
            tasks: controller.tasks
            onOpenTask: taskId => controller.openTask(taskId)
        }
    }

    Component {
        id: tasksPage
        TasksView {
            id: tasksView
            objectName: "tasksPage"
            model: controller.tasks
            // Two-way: the navigation's open task shows here, and the page's
            // own choice goes back to the navigation.
            Binding {
                target: tasksView
                property: "taskId"
                value: root.navigation ? root.navigation.taskId : undefined
            }
            onTaskIdChanged: {
                if (!root.navigation)
                    return
                // Read here, not through showsTask: that binding may not have
                // followed the change yet.
                if (taskId === undefined || taskId === null)
                    root.navigation.clearTaskId()
                else
                    root.navigation.taskId = String(taskId)
            }
        }
    }

    Component {
        id: libraryPage
        LibraryView {
            objectName: "libraryPage"
            model: controller.library
        }
    }
    Component {
        id: pluginsPage
        PluginsView {
            objectName: "pluginsPage"
            model: controller.plugins
        }
    }
    Component {
        id: settingsPage
        SettingsView {
            objectName: "settingsPage"
            model: controller.settings
            session: root.session
            updater: root.updater
        }
    }
}
