import QtQuick
import Talvo.Design
import Talvo.Client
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

    Component.onCompleted: {
        controller.appear()
        showSection()
    }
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
        }
    }

    // The chat's page is read and compiled with the shell (while a stored
    // session is checked), as the shell opens on it; each other section's
    // page is read and compiled the first time it opens.
    Component {
        id: chatPage
        ShellChatPage {
            controller: root.controller
        }
    }

    function showSection() {
        if (root.section === AppSection.Chat) {
            page.sourceComponent = chatPage
            return
        }
        const file = root.section === AppSection.Tasks ? "ShellTasksPage.qml"
                   : root.section === AppSection.Library ? "ShellLibraryPage.qml"
                   : root.section === AppSection.Plugins ? "ShellPluginsPage.qml"
                   : "ShellSettingsPage.qml"
        const properties = root.section === AppSection.Settings
                         ? { controller: controller, session: root.session, updater: root.updater }
                         : { controller: controller }
        page.setSource(Qt.resolvedUrl(file), properties)
    }

    onSectionChanged: showSection()
}
