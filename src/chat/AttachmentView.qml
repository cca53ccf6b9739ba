import QtQuick
import Talvo.Design
import Talvo.Chat

// One attachment of a message or of a running turn: an image, a document or
// voice note chip, a link button, or the attachment's fallback card. Kinds it
// does not know and that carry no fallback draw nothing. `maxWidth` is the
// room the row offers.
Item {
    id: root

    property var attachment: ({})
    property real maxWidth: 448
    readonly property var form: ChatTools.attachmentForm(attachment, Environment.api)
    readonly property string kind: form.form

    objectName: "attachment_" + (attachment.id || "")
    implicitWidth: kind === "image" ? imageBox.width
                 : kind === "chip" ? chip.width
                 : kind === "link" ? linkButton.width
                 : kind === "fallback" ? card.width : 0
    implicitHeight: kind === "image" ? imageBox.height
                  : kind === "chip" ? chip.height
                  : kind === "link" ? linkButton.height
                  : kind === "fallback" ? card.height : 0
    width: implicitWidth
    height: implicitHeight
    visible: kind !== "none"

    // Image: a 280-wide frame whose height follows the data's proportions
    // before any byte arrives.
    Rectangle {
        id: imageBox
        objectName: "attachmentImage"
        visible: root.kind === "image"
        width: 280
        height: root.kind === "image" ? 280 / root.form.ratio : 0
        radius: 16
        color: Theme.surface
        Accessible.role: Accessible.Graphic
        Accessible.name: root.kind === "image" ? root.form.alt : ""

        ChatImage {
            id: picture
            objectName: "chatImage"
            anchors.fill: parent
            cornerRadius: 16
            attachment: root.kind === "image" ? root.attachment : ({})
            api: root.kind === "image" ? Environment.api : null
        }

        TalvoIconImage {
            objectName: "imageFailedIcon"
            anchors.centerIn: parent
            visible: picture.failed && !picture.hasImage
            icon: "photo"
            // Within a frame lower than it.
            size: Math.min(24, imageBox.height)
            color: Theme.inkSecondary
        }
    }

    // Document or voice note: a capsule chip, not clickable.
    Rectangle {
        id: chip
        objectName: "attachmentChip"
        visible: root.kind === "chip"
        width: Math.min(chipRow.implicitWidth + 24, root.maxWidth)
        height: 36
        radius: 18
        color: Theme.surface

        Row {
            id: chipRow
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            TalvoIconImage {
                anchors.verticalCenter: parent.verticalCenter
                icon: root.kind === "chip" ? root.form.icon : ""
                size: 16
                color: Theme.ink
            }
            TalvoText {
                id: chipTitle
                objectName: "chipTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.maxWidth - 24 - 24)
                text: root.kind === "chip" ? root.form.title : ""
                style: Theme.calloutStrong
                color: Theme.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    TalvoButton {
        id: linkButton
        objectName: "linkButton"
        visible: root.kind === "link"
        text: root.kind === "link" ? root.form.label : ""
        kind: "secondary"
        compact: true
        onClicked: ChatTools.openUrl(root.form.url)
    }

    // Fallback: the text in a hairline-bordered card as wide as the room
    // allows, up to 448.
    Rectangle {
        id: card
        objectName: "fallbackCard"
        visible: root.kind === "fallback"
        width: Math.min(448, root.maxWidth)
        height: root.kind === "fallback" ? cardColumn.implicitHeight + 32 : 0
        radius: 24
        color: "transparent"
        border.width: 1
        border.color: Theme.hairline

        Column {
            id: cardColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8

            MarkdownText {
                objectName: "fallbackText"
                width: parent.width
                source: root.kind === "fallback" ? root.form.text : ""
                typeStyle: Theme.callout
                color: Theme.ink
            }
            TalvoButton {
                objectName: "fallbackButton"
                visible: root.kind === "fallback" && root.form.buttonTitle !== ""
                text: root.kind === "fallback" ? root.form.buttonTitle : ""
                kind: "secondary"
                compact: true
                onClicked: ChatTools.openUrl(root.form.url)
            }
        }
    }
}
