import QtQuick
import QtQuick.Templates as T
import Talvo.Design

// One command of a TalvoMenu: its title at the start and, at the end, the
// text of its key combination (`shortcut`, e.g. "Ctrl+1"; empty for none);
// `danger` titles a destructive command in the danger colour. Disabled items
// draw at 40 % like the design system's disabled buttons; the item under the
// pointer or the keyboard takes the surface fill.
T.MenuItem {
    id: control

    property string shortcut
    property bool danger: false

    readonly property color textColor: danger ? Theme.danger : Theme.ink
    readonly property color labelColor: enabled ? textColor : Qt.rgba(textColor.r, textColor.g, textColor.b, 0.4)
    readonly property color shortcutColor: enabled ? Theme.inkSecondary
                                                   : Qt.rgba(Theme.inkSecondary.r, Theme.inkSecondary.g,
                                                             Theme.inkSecondary.b, 0.4)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: visible ? 32 : 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    Accessible.name: text

    contentItem: Item {
        implicitWidth: label.implicitWidth + (control.shortcut !== "" ? 32 + shortcutText.implicitWidth : 0)
        implicitHeight: 32

        TalvoText {
            id: label
            objectName: "menuItemLabel"
            anchors.left: parent.left
            anchors.right: shortcutText.left
            anchors.rightMargin: control.shortcut !== "" ? 32 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            style: Theme.callout
            color: control.labelColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TalvoText {
            id: shortcutText
            objectName: "menuItemShortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: control.shortcut
            style: Theme.callout
            color: control.shortcutColor
        }
    }

    background: Rectangle {
        objectName: "menuItemBackground"
        implicitWidth: 200
        implicitHeight: 32
        radius: 8
        color: control.enabled && (control.highlighted || control.down) ? Theme.surface : "transparent"
    }
}
