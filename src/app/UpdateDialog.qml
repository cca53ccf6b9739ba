import QtQuick
import QtQuick.Controls.Basic as Controls
import Talvo.Design
import Talvo.App

// The update engine's dialog, shown while its prompt has something to say:
//   "available": the new version, its release notes and, while it is being
//                fetched, the progress; "Install and Relaunch" once it is
//                ready, "Later", "Skip This Version";
//   "upToDate":  the answer to a check the user asked for;
//   "failed":    why such a check failed, in one sentence.
// Closing the window or Escape is "Later" (or "OK"); Return is the default
// button ("Install and Relaunch" once ready, or "OK").
Window {
    id: dialog

    property UpdatePrompt prompt: null
    readonly property string kind: prompt ? prompt.kind : ""
    readonly property bool available: kind === "available"

    title: available ? qsTr("A new version of Talvo is available") : qsTr("Software Update")
    flags: Qt.Dialog
    visible: kind !== ""
    color: Theme.canvas
    width: 520
    height: Math.ceil(column.implicitHeight) + 48
    minimumWidth: 420
    minimumHeight: height
    maximumHeight: height

    onClosing: if (prompt) prompt.dismiss()

    Shortcut {
        sequence: "Escape"
        enabled: dialog.visible
        onActivated: dialog.prompt.dismiss()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.visible
        onActivated: dialog.available ? dialog.prompt.installAndRelaunch() : dialog.prompt.dismiss()
    }

    Column {
        id: column
        x: 24
        y: 24
        width: dialog.width - 48
        spacing: 16

        Row {
            width: parent.width
            spacing: 16

            Rectangle {
                objectName: "updateDialogIcon"
                width: 48
                height: 48
                radius: 12
                color: Theme.inverseFill
                Image {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    sourceSize.width: 64
                    sourceSize.height: 64
                    source: TalvoIcons.assetSource("Face", Theme.onInverse)
                }
            }

            Column {
                width: parent.width - 64
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter

                TalvoText {
                    objectName: "updateDialogHeading"
                    width: parent.width
                    style: dialog.kind === "failed" ? Theme.bodyStrong : Theme.title
                    wrapMode: Text.Wrap
                    text: dialog.available ? qsTr("A new version of Talvo is available")
                        : dialog.kind === "upToDate" ? qsTr("You're up to date.")
                        : dialog.prompt ? dialog.prompt.message : ""
                }
                TalvoText {
                    objectName: "updateDialogDetail"
                    width: parent.width
                    visible: text.length > 0
                    style: Theme.callout
                    color: Theme.inkSecondary
                    wrapMode: Text.Wrap
                    text: !dialog.prompt ? ""
                        : dialog.available ? qsTr("Talvo %1 is available. You have %2.").arg(dialog.prompt.version)
                                                                                  .arg(dialog.prompt.currentVersion)
                        : dialog.kind === "upToDate" ? qsTr("Talvo %1 is the newest version.").arg(dialog.prompt.currentVersion)
                        : ""
                }
            }
        }

        // The release notes, scrolled when long.
        Rectangle {
            objectName: "updateDialogNotesBox"
            visible: dialog.available && notes.source.length > 0
            width: parent.width
            height: Math.min(notes.implicitHeight + 24, 260)
            radius: 12
            color: Theme.surface

            Flickable {
                anchors.fill: parent
                anchors.margins: 12
                clip: true
                contentWidth: width
                contentHeight: notes.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                Controls.ScrollBar.vertical: Controls.ScrollBar {}

                MarkdownText {
                    id: notes
                    objectName: "updateDialogNotes"
                    width: parent.width
                    source: dialog.available && dialog.prompt ? dialog.prompt.notes : ""
                    typeStyle: Theme.callout
                }
            }
        }

        // Fetching: a bar and the share done.
        Column {
            objectName: "updateDialogProgress"
            visible: dialog.available && dialog.prompt && !dialog.prompt.ready
            width: parent.width
            spacing: 6

            Rectangle {
                width: parent.width
                height: 4
                radius: 2
                color: Theme.hairline
                Rectangle {
                    objectName: "updateDialogProgressBar"
                    height: parent.height
                    radius: 2
                    color: Theme.inverseFill
                    width: dialog.prompt && dialog.prompt.progress >= 0 ? parent.width * dialog.prompt.progress : 0
                }
            }
            TalvoText {
                objectName: "updateDialogProgressText"
                style: Theme.caption
                color: Theme.inkSecondary
                text: dialog.prompt && dialog.prompt.progress >= 0
                      ? qsTr("Downloading the update… %1%").arg(Math.floor(dialog.prompt.progress * 100))
                      : qsTr("Downloading the update…")
            }
        }

        Item {
            width: parent.width
            height: 32

            TalvoButton {
                objectName: "updateDialogSkip"
                visible: dialog.available
                anchors.left: parent.left
                compact: true
                kind: "quiet"
                text: qsTr("Skip This Version")
                onClicked: dialog.prompt.skipThisVersion()
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                TalvoButton {
                    objectName: "updateDialogLater"
                    visible: dialog.available
                    compact: true
                    kind: "secondary"
                    text: qsTr("Later")
                    onClicked: dialog.prompt.later()
                }
                TalvoButton {
                    objectName: "updateDialogInstall"
                    visible: dialog.available
                    enabled: dialog.prompt !== null && dialog.prompt.ready
                    compact: true
                    text: qsTr("Install and Relaunch")
                    onClicked: dialog.prompt.installAndRelaunch()
                }
                TalvoButton {
                    objectName: "updateDialogOk"
                    visible: !dialog.available
                    compact: true
                    text: qsTr("OK")
                    onClicked: dialog.prompt.dismiss()
                }
            }
        }
    }
}
