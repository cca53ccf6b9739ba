import QtQuick
import Talvo.Design
import Talvo.Pages

// The settings page's footer: "Talvo for Linux <version> (<build>)", a middle
// dot and the update status, centred on one caption line. Where the user can
// act the status is an underlined link.
//
// `updater` is the application's update controller, read as a plain object:
//   state          string: "idle", "checking", "upToDate", "downloading",
//                  "ready", "failed" or "unavailable" (notifies on change)
//   readyVersion   string: the downloaded update's version, with "ready"
//   canInstallNow  bool: an install action is held
//   downloadProgress  number: fetched share while downloading (-1 unknown)
//   unavailableReason string: why updates are off ("development", "installation")
//   checkForUpdates()   starts a check
//   installNow()        installs the downloaded update and relaunches
Item {
    id: line

    property var updater: null

    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    VersionStatus {
        id: status
        objectName: "versionStatus"
        state: line.updater && line.updater.state ? String(line.updater.state) : ""
        readyVersion: line.updater && line.updater.readyVersion ? String(line.updater.readyVersion) : ""
        progress: line.updater && line.updater.downloadProgress !== undefined ? Number(line.updater.downloadProgress) : -1
        unavailableReason: line.updater && line.updater.unavailableReason ? String(line.updater.unavailableReason) : ""
        // Every change of the state after the first shows with a short fade.
        property bool settled: false
        onStateChanged: if (settled) statusFade.restart()
        Component.onCompleted: settled = true
    }

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4

        TalvoText {
            objectName: "versionText"
            text: status.versionText
            style: Theme.caption
            color: Theme.inkSecondary
        }

        TalvoText {
            objectName: "versionDot"
            text: "\u00B7"
            style: Theme.caption
            color: Theme.inkSecondary
        }

        TalvoText {
            id: statusText
            objectName: "updateStatus"
            text: status.text
            style: Theme.caption
            color: Theme.inkSecondary
            Accessible.role: status.isLink ? Accessible.Link : Accessible.StaticText
            Accessible.name: text
            // A link is reachable with Tab and followed with Return or Space.
            // A link that turns into plain text while it has the keys (a
            // check starts) keeps them, and stops being a Tab stop once the
            // keys move on: an item cannot stop being one while it has them.
            function syncTabStop() {
                if (status.isLink || !activeFocus)
                    activeFocusOnTab = status.isLink
            }
            Component.onCompleted: syncTabStop()
            onActiveFocusChanged: syncTabStop()
            Connections {
                target: status
                function onStatusChanged() { statusText.syncTabStop() }
            }
            Keys.onReturnPressed: status.activate(line.updater)
            Keys.onEnterPressed: status.activate(line.updater)
            Keys.onSpacePressed: status.activate(line.updater)

            Rectangle {
                objectName: "updateStatusFocusRing"
                anchors.fill: parent
                anchors.margins: -3
                radius: 4
                color: "transparent"
                border.width: 2
                border.color: Theme.border
                visible: statusText.activeFocus && status.isLink
            }

            Rectangle {
                objectName: "updateStatusUnderline"
                visible: status.isLink
                x: 0
                y: Math.round(statusText.baselineOffset) + 2
                width: statusText.contentWidth
                height: 1
                color: statusText.color
            }

            MouseArea {
                objectName: "updateStatusLink"
                anchors.fill: parent
                enabled: status.isLink
                hoverEnabled: enabled
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: status.activate(line.updater)
            }
        }
    }

    NumberAnimation {
        id: statusFade
        objectName: "statusFade"
        target: statusText
        property: "opacity"
        from: 0
        to: 1
        duration: 150
        easing.type: Easing.OutQuad
    }
}
