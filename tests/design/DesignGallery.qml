import QtQuick
import QtQuick.Layouts
import Talvo.Design

// The design system's components side by side, for screenshots.
Rectangle {
    id: gallery

    property url logoOrigin
    property string avatarPhoto

    width: 1120
    height: column.implicitHeight + 64
    color: Theme.canvas

    Column {
        id: column
        x: 32
        y: 32
        width: gallery.width - 64
        spacing: 16

        PageHeader {
            title: "Design gallery"
            IconButton { icon.name: "refresh"; label: "Refresh" }
            TalvoButton { text: "Upload"; compact: true }
        }

        SectionLabel { text: "Buttons: regular and compact, enabled and disabled" }
        Grid {
            columns: 4
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: [
                    ["primary", false, true], ["secondary", false, true], ["quiet", false, true], ["danger", false, true],
                    ["primary", true, true], ["secondary", true, true], ["quiet", true, true], ["danger", true, true],
                    ["primary", false, false], ["secondary", false, false], ["quiet", false, false], ["danger", false, false],
                    ["primary", true, false], ["secondary", true, false], ["quiet", true, false], ["danger", true, false]
                ]
                TalvoButton {
                    kind: modelData[0]
                    compact: modelData[1]
                    enabled: modelData[2]
                    text: modelData[0].charAt(0).toUpperCase() + modelData[0].slice(1)
                          + (modelData[1] ? " compact" : "") + (modelData[2] ? "" : " (off)")
                }
            }
        }
        RowLayout {
            width: 520
            spacing: 12
            TalvoButton { text: "Continue with Google"; kind: "secondary"; Layout.fillWidth: true }
            TalvoButton { text: "Sign out"; kind: "quiet"; compact: true; Layout.fillWidth: true }
        }

        SectionLabel { text: "Icon buttons" }
        Row {
            spacing: 12
            IconButton { icon.name: "send"; label: "Send"; size: 36; filled: true }
            IconButton { icon.name: "stop"; label: "Stop"; size: 36; filled: true }
            IconButton { icon.name: "close"; label: "Close"; size: 28 }
            IconButton { icon.name: "more"; label: "More"; size: 32 }
            IconButton { icon.name: "attach"; label: "Attach"; size: 32; enabled: false; opacity: 0.4 }
            SearchField { width: 320; prompt: "Search files" }
            SearchField { width: 240; prompt: "Search plugins"; text: "calendar" }
        }

        Row {
            spacing: 32
            width: parent.width

            Column {
                width: 520
                spacing: 16
                SectionLabel { text: "Group with rows" }
                TalvoGroup {
                    width: 520
                    TalvoRow { icon: "profile"; title: "Account"; subtitle: "ada@example.com"; showsChevron: true; action: function() {} }
                    TalvoRow { icon: "gauge"; title: "Plan"; value: "Pro, renews 3 March"; showsChevron: true; action: function() {} }
                    TalvoRow { icon: "key"; title: "Credentials"; value: "2"; showsChevron: true }
                    TalvoRow { title: "A row with a long title that wraps onto a second line because it does not fit"; subtitle: "And a subtitle under it" }
                }
                SectionLabel { text: "Skeleton rows" }
                SkeletonRows { count: 3 }
            }

            Column {
                width: 520
                spacing: 0
                SectionLabel { text: "Empty states" }
                EmptyState {
                    width: 520
                    icon: "folder"
                    title: "No files yet"
                    message: "Drop files here or upload them. Talvo can read them when you ask about them in the chat."
                    actionTitle: "Upload"
                    action: function() {}
                }
                EmptyState {
                    width: 520
                    icon: "warning"
                    title: "Plugins could not be loaded"
                }
            }
        }

        SectionLabel { text: "Avatars, logo tiles and the lockup" }
        Row {
            spacing: 16
            Avatar { objectName: "avatarA"; name: "ada lovelace"; size: 40 }
            Avatar { name: ""; size: 40 }
            Avatar { name: "\u00dfen"; size: 40 }
            Avatar { objectName: "avatarPhoto"; name: "Photo"; size: 40; imageUrl: gallery.avatarPhoto }
            Avatar { name: "Large"; size: 64 }
            Item { width: 16; height: 1 }
            LogoTile { objectName: "tileSquare"; size: 44; url: gallery.logoOrigin + "/square.png" }
            LogoTile { objectName: "tileRound"; size: 44; url: gallery.logoOrigin + "/round.png" }
            LogoTile { objectName: "tileMark"; size: 44; url: gallery.logoOrigin + "/mark.png" }
            LogoTile { size: 44; bundled: "Gmail"; url: gallery.logoOrigin + "/square.png" }
            LogoTile { size: 44; bundled: "GoogleCalendar" }
            LogoTile { size: 44 }
            Item { width: 16; height: 1 }
            TalvoLockup { height: 28; anchors.verticalCenter: parent.verticalCenter }
            TalvoLockup { height: 20; anchors.verticalCenter: parent.verticalCenter }
        }

        SectionLabel { text: "Card with the card shadow" }
        Item {
            width: 560
            height: 120
            CardShadow {
                anchors.fill: card
                anchors.margins: -extent
                cornerRadius: 24
            }
            Rectangle {
                id: card
                x: 8
                y: 8
                width: 520
                height: 88
                radius: 24
                color: Theme.canvas
                border.width: 1
                border.color: Theme.hairline
                TalvoText {
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    style: Theme.body
                    color: Theme.inkSecondary
                    text: "Message Talvo"
                }
                IconButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    icon.name: "send"
                    label: "Send"
                    size: 36
                    filled: true
                }
            }
        }

        SectionLabel { text: "Type styles" }
        Column {
            spacing: 4
            TalvoText { style: Theme.largeTitle; text: "Large title 24/32 medium" }
            TalvoText { style: Theme.title; text: "Title 18/24 medium" }
            TalvoText { style: Theme.body; text: "Body 16/24 regular: the assistant's answer reads like this." }
            TalvoText { style: Theme.calloutStrong; text: "Callout strong 14/20 medium" }
            TalvoText { style: Theme.callout; color: Theme.inkSecondary; text: "Callout 14/20 regular, secondary ink" }
            TalvoText { style: Theme.caption; color: Theme.danger; text: "Caption 12/16 regular in danger" }
        }
    }
}
