import QtQuick
import QtQuick.Templates as T
import Talvo.Design

// One entry of a library folder: the icon in a tile, the display name and
// the subtitle, a spinner while the file is fetched for preview and a chevron
// for folders. A click runs `clicked`; the page adds the context menu. The
// list holds the keyboard focus: `selected` marks the row its keys act on.
T.AbstractButton {
    id: row

    property string path
    property string displayName
    property string subtitle
    property string iconName: "file"
    property bool isFolder: false
    property bool isOpening: false
    property bool selected: false
    readonly property bool isHovered: hovered

    signal contextMenuRequested(point at)

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 8
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: row.displayName

    background: Rectangle {
        objectName: "libraryRowBackground"
        radius: 12
        color: row.isHovered ? Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.6) : "transparent"

        // The row the keys act on.
        Rectangle {
            objectName: "libraryRowSelection"
            anchors.fill: parent
            radius: 12
            visible: row.selected
            color: "transparent"
            border.width: 2
            border.color: Theme.border
        }
    }

    contentItem: Item {
        implicitHeight: 40

        Rectangle {
            id: tile
            objectName: "libraryRowTile"
            width: 40
            height: 40
            radius: 12
            color: Theme.surface
            anchors.verticalCenter: parent.verticalCenter

            TalvoIconImage {
                objectName: "libraryRowIcon"
                anchors.centerIn: parent
                icon: row.iconName
                size: 20
                color: Theme.ink
            }
        }

        Column {
            objectName: "libraryRowTexts"
            anchors.left: tile.right
            anchors.leftMargin: 12
            anchors.right: trailing.left
            anchors.rightMargin: trailing.width > 0 ? 12 : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            TalvoText {
                objectName: "libraryRowName"
                width: parent.width
                text: row.displayName
                style: Theme.calloutStrong
                color: Theme.ink
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            TalvoText {
                objectName: "libraryRowSubtitle"
                width: parent.width
                text: row.subtitle
                style: Theme.caption
                color: Theme.inkSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Spinner {
                objectName: "libraryRowSpinner"
                visible: row.isOpening
                running: row.isOpening
                size: 16
                color: Theme.inkSecondary
                anchors.verticalCenter: parent.verticalCenter
            }
            TalvoIconImage {
                objectName: "libraryRowChevron"
                visible: row.isFolder
                icon: "chevron-right"
                size: 16
                color: Theme.inkSecondary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => row.contextMenuRequested(eventPoint.position)
    }
}
