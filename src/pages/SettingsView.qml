import QtQuick
import Talvo.Client
import Talvo.Design
import Talvo.Pages

// The settings section: the account card, plan and credits, channel and
// credentials, links into the web settings, "Sign out" and the version line.
// The page loads the snapshot each time it comes on screen, and again (then
// refreshes the signed-in user) each time its window becomes active.
//   model    the shell's SettingsModel
//   session  the SessionStore (user, api, refresh, sign-out)
//   updater  the update controller (see VersionLine.qml)
PageColumn {
    id: view

    required property SettingsModel model
    property SessionStore session: null
    property QtObject updater: null

    readonly property SettingsPage page: SettingsPage {
        model: view.model
        session: view.session
        pageVisible: view.visible
        window: view.Window.window
    }

    objectName: "settingsView"
    maxWidth: 560

    PageHeader {
        objectName: "settingsHeader"
        title: qsTr("Settings")
    }

    TalvoGroup {
        objectName: "accountCard"

        Item {
            id: account
            objectName: "accountButton"
            width: parent.width
            height: 64
            Accessible.role: Accessible.Button
            Accessible.name: view.page.accountTitle
            // Reachable with Tab; Return or Space opens it, as a click does.
            activeFocusOnTab: true
            Keys.onReturnPressed: view.page.openWebSettings("account")
            Keys.onEnterPressed: view.page.openWebSettings("account")
            Keys.onSpacePressed: view.page.openWebSettings("account")

            Rectangle {
                objectName: "accountFocusRing"
                anchors.fill: parent
                anchors.margins: 2
                radius: 22
                color: "transparent"
                border.width: 2
                border.color: Theme.border
                visible: account.activeFocus
            }

            Avatar {
                id: avatar
                objectName: "accountAvatar"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                name: view.page.accountTitle
                imageUrl: view.page.avatarUrl
                size: 40
            }

            Column {
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: chevron.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                TalvoText {
                    objectName: "accountTitle"
                    width: parent.width
                    text: view.page.accountTitle
                    style: Theme.calloutStrong
                    color: Theme.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TalvoText {
                    objectName: "accountSubtitle"
                    width: parent.width
                    text: view.page.accountSubtitle
                    style: Theme.caption
                    color: Theme.inkSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            TalvoIconImage {
                id: chevron
                objectName: "accountChevron"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                icon: "chevron-right"
                size: 16
                color: Theme.inkSecondary
            }

            MouseArea {
                objectName: "accountMouseArea"
                anchors.fill: parent
                onClicked: view.page.openWebSettings("account")
            }
        }
    }

    TalvoGroup {
        objectName: "usageCard"
        TalvoRow {
            objectName: "usageRow"
            icon: "gauge"
            title: qsTr("Usage & billing")
            value: view.page.usageValue
            showsChevron: true
            action: function() { view.page.openWebSettings("subscription") }
        }
    }

    TalvoGroup {
        objectName: "channelsCard"
        TalvoRow {
            objectName: "channelsRow"
            icon: "broadcast"
            title: qsTr("Channels")
            value: view.page.channelsValue
            showsChevron: true
            action: function() { view.page.openWebSettings("channels") }
        }
        TalvoRow {
            objectName: "credentialsRow"
            icon: "key"
            title: qsTr("Credentials")
            value: view.page.credentialsValue
            showsChevron: true
            action: function() { view.page.openWebSettings("credentials") }
        }
    }

    TalvoGroup {
        objectName: "developersCard"
        TalvoRow {
            objectName: "developersRow"
            icon: "computer"
            title: qsTr("Developers")
            value: qsTr("Submit an MCP server")
            showsChevron: true
            action: function() { view.page.openWebSettings("developers") }
        }
    }

    TalvoGroup {
        objectName: "dataCard"
        TalvoRow {
            objectName: "dataRow"
            icon: "database"
            title: qsTr("Data and account")
            showsChevron: true
            action: function() { view.page.openWebSettings("data") }
        }
    }

    Item {
        width: parent.width
        height: 52
        TalvoButton {
            objectName: "signOutButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Sign out")
            kind: "quiet"
            fillsWidth: true
            onClicked: view.page.signOut()
        }
    }

    VersionLine {
        objectName: "versionLine"
        width: parent.width
        updater: view.updater
    }
}
