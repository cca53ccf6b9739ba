import QtQuick
import QtQuick.Layouts
import Talvo.Design

// A row of a TalvoGroup: optional icon, title and optional subtitle, optional
// trailing value and a chevron. With an `action` (a function) the whole row is
// clickable and tints while hovered; without one it is inert and shows no
// chevron. Empty strings mean "none".
Item {
    id: row

    property string icon
    property string title
    property string subtitle
    property string value
    property bool showsChevron: false
    property var action: null

    // Emitted after `action` ran.
    signal clicked()

    readonly property bool actionable: typeof action === "function"
    readonly property bool hovered: actionable && mouse.containsMouse

    width: parent ? parent.width : implicitWidth
    implicitWidth: layout.implicitWidth + 32
    implicitHeight: Math.max(subtitle.length > 0 ? 64 : 52, layout.implicitHeight)
    Accessible.role: actionable ? Accessible.Button : Accessible.StaticText
    Accessible.name: title

    Rectangle {
        objectName: "rowHover"
        anchors.fill: parent
        color: Theme.hairline
        opacity: 0.5
        visible: row.hovered
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        TalvoIconImage {
            objectName: "rowIcon"
            visible: row.icon.length > 0
            icon: row.icon
            size: 20
            color: Theme.ink
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            TalvoText {
                objectName: "rowTitle"
                text: row.title
                style: Theme.calloutStrong
                color: Theme.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TalvoText {
                objectName: "rowSubtitle"
                visible: row.subtitle.length > 0
                text: row.subtitle
                style: Theme.caption
                color: Theme.inkSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        TalvoText {
            objectName: "rowValue"
            visible: row.value.length > 0
            text: row.value
            style: Theme.callout
            color: Theme.inkSecondary
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.maximumWidth: Math.max(80, row.width * 0.45)
        }

        TalvoIconImage {
            objectName: "rowChevron"
            visible: row.showsChevron && row.actionable
            icon: "chevron-right"
            size: 16
            color: Theme.inkSecondary
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
    }

    MouseArea {
        id: mouse
        objectName: "rowMouseArea"
        anchors.fill: parent
        enabled: row.actionable && row.enabled
        hoverEnabled: enabled
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            // `action` is a value that holds a function: called through a local.
            const run = row.action
            run()
            row.clicked()
        }
    }
}
