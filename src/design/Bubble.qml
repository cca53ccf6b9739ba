import QtQuick
import Talvo.Design

// A chat bubble: Markdown text in a rounded box. The box is at most 448 wide,
// no wider than its text and padding, and sits at the trailing edge for the
// user's messages and at the leading edge otherwise. Its height always fits
// the wrapped text.
Item {
    id: root

    property string text
    property bool isUser: false

    readonly property real maximumWidth: 448
    readonly property real horizontalPadding: 16
    readonly property real verticalPadding: 12

    implicitWidth: maximumWidth
    implicitHeight: box.height

    Accessible.role: Accessible.StaticText
    Accessible.name: markdown.renderedText

    Rectangle {
        id: box
        objectName: "bubbleBox"

        // Where the text may wrap: the 448 box, or less when the row is narrower.
        readonly property real textLimit: Math.max(0, Math.min(root.width, root.maximumWidth) - 2 * root.horizontalPadding)

        width: Math.min(markdown.contentWidth, textLimit) + 2 * root.horizontalPadding
        height: markdown.implicitHeight + 2 * root.verticalPadding
        x: root.isUser ? root.width - width : 0
        radius: 24
        color: root.isUser ? Theme.inverseFill : Theme.surface

        MarkdownText {
            id: markdown
            objectName: "bubbleText"
            x: root.horizontalPadding
            y: root.verticalPadding
            width: box.textLimit
            source: root.text
            typeStyle: Theme.body
            color: root.isUser ? Theme.onInverse : Theme.ink
        }
    }
}
