import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design

// A popup menu in the design system's look: a canvas card with a 12 corner
// radius, a hairline border and the card shadow. Its items are
// TalvoMenuItem (the default delegate) and TalvoMenuSeparator.
T.Menu {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    margins: 8
    overlap: 4
    padding: 4

    delegate: TalvoMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window
                        ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height
                        : false
        clip: true
        currentIndex: control.currentIndex
        highlightFollowsCurrentItem: false

        ScrollIndicator.vertical: ScrollIndicator {}
    }

    background: Item {
        implicitWidth: 220
        implicitHeight: 40

        CardShadow {
            id: shadow
            objectName: "menuShadow"
            anchors.fill: card
            anchors.margins: -shadow.extent
            cornerRadius: card.radius
        }
        Rectangle {
            id: card
            objectName: "menuCard"
            anchors.fill: parent
            radius: 12
            color: Theme.canvas
            border.width: 1
            border.color: Theme.hairline
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 90; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 70; easing.type: Easing.InCubic }
    }
}
