import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design

// A popup menu in the design system's look: a canvas card with a 12 corner
// radius, a hairline border and the card shadow. Its items are
// TalvoMenuItem (the default delegate) and TalvoMenuSeparator.
// Items in `later` are made the first time the menu is about to open, after
// those declared in it: a menu that is never opened makes none of them.
// The menu sets `wanted` then, for items made from a model (an Instantiator
// whose model it switches on, adding each item with insertItem()).
T.Menu {
    id: control

    property list<Component> later
    property bool wanted: false

    onAboutToShow: {
        if (wanted)
            return
        for (let i = 0; i < later.length; ++i)
            addItem(later[i].createObject(control.contentItem) as Item)
        wanted = true
    }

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
