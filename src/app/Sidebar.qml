import QtQuick
import Talvo.Design
import Talvo.Client
import Talvo.App

// The signed-in window's left column: the logo (back to the chat), one tab
// per section, and at the bottom the account tab (settings) beside the
// update button while an update is ready.
Rectangle {
    id: root
    objectName: "sidebar"

    property AppNavigation navigation
    property SessionStore session
    property AppUpdater updater
    property bool showsTasks: false

    readonly property int section: navigation ? navigation.section : AppSection.Chat
    readonly property bool updateReady: updater !== null && updater.state === "ready"

    color: Theme.canvas

    AccountLabel {
        id: account
        session: root.session
    }

    function select(s) {
        if (root.navigation)
            root.navigation.section = s
    }

    Column {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 0

        // The lockup's middle is on the line of the pages' titles (a page
        // header is 72 high), clear of the menu bar above.
        Item {
            objectName: "logoButton"
            width: lockup.width + 24
            height: lockup.height + 26 + 24
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Open chat")
            Accessible.onPressAction: root.select(AppSection.Chat)
            TalvoLockup {
                id: lockup
                x: 12
                y: 26
                height: 20
            }
            TapHandler {
                onTapped: root.select(AppSection.Chat)
            }
        }

        Column {
            objectName: "tabList"
            width: parent.width
            spacing: 4

            Repeater {
                model: AppSections.sidebarTabs(root.showsTasks)
                SidebarTab {
                    id: tab
                    required property var modelData
                    objectName: "tab_" + modelData.icon
                    title: modelData.title
                    isActive: root.section === modelData.section
                    leading: TalvoIconImage {
                        icon: tab.modelData.icon
                        size: 20
                        filled: root.section === tab.modelData.section
                    }
                    onClicked: root.select(modelData.section)
                }
            }
        }
    }

    Row {
        id: footer
        objectName: "sidebarFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 16
        spacing: 4

        SidebarTab {
            id: accountTab
            objectName: "accountTab"
            width: footer.width - (updateLoader.visible ? updateLoader.width + footer.spacing : 0)
            title: account.title
            isActive: root.section === AppSection.Settings
            Accessible.name: qsTr("Settings, %1").arg(account.title)
            leading: Item {
                width: 22
                height: 24
                Avatar {
                    objectName: "accountAvatar"
                    x: -2
                    size: 24
                    name: account.title
                    imageUrl: account.imageUrl
                }
            }
            onClicked: root.select(AppSection.Settings)
        }

        // Made when an update is first ready, coming in from nothing.
        Loader {
            id: updateLoader
            readonly property UpdateButton button: item as UpdateButton
            anchors.verticalCenter: parent.verticalCenter
            active: false
            visible: button !== null && (root.updateReady || button.opacity > 0)
            sourceComponent: UpdateButton {
                id: updateButton
                objectName: "updateButton"
                property bool entered: false
                readonly property bool shown: root.updateReady && entered
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.6
                version: root.updater ? root.updater.readyVersion : ""
                enabled: root.updateReady
                onClicked: {
                    if (root.updater)
                        root.updater.installNow()
                }
                Component.onCompleted: entered = true
                Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
                Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.OutBack } }
            }
        }
    }

    onUpdateReadyChanged: if (updateReady) updateLoader.active = true
    Component.onCompleted: if (updateReady) updateLoader.active = true
}

