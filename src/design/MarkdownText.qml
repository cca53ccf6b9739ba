import QtQuick
import Talvo.Design

// Markdown-like text: paragraphs, headings, bullet and numbered items and code
// blocks, all in one selectable text item; code blocks get rounded boxes drawn
// behind the text. Text wraps at `width` (without one it lays out unwrapped).
// The caller sets `color` (text, links and the code box tint).
Item {
    id: root

    property alias source: layout.source
    property typeStyle typeStyle: Theme.body
    property color color: Theme.ink
    readonly property alias blockCount: layout.blockCount
    // The widest laid-out line: at most `width`, less for a short text. A
    // text with code is as wide as its code boxes, which take the whole
    // width.
    readonly property real contentWidth: layout.hasCode ? width : Math.ceil(layout.idealWidth)
    // What the text shows, without the Markdown markers.
    readonly property alias renderedText: layout.renderedText

    implicitHeight: layout.blockCount > 0 ? Math.max(0, edit.height + layout.leadingSpace - layout.trailingSpace) : 0

    Accessible.role: Accessible.StaticText
    Accessible.name: root.renderedText

    // Declared before the text item: it fills the item's document once the
    // item is complete (see MarkdownLayout::document).
    MarkdownLayout {
        id: layout
        typeStyle: root.typeStyle
        document: edit.textDocument
    }

    // One box a code block: the boxes stay while the code grows. Made only
    // for a text that has code.
    Loader {
        active: layout.hasCode
        sourceComponent: Item {
            Repeater {
                model: layout.codeBoxes.length
                delegate: Rectangle {
                    required property int index
                    readonly property rect box: layout.codeBoxes[index] ?? Qt.rect(0, 0, 0, 0)
                    objectName: "markdownCodeBox"
                    x: box.x
                    y: box.y + edit.y
                    width: box.width
                    height: box.height
                    radius: 6
                    color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.06)
                }
            }
        }
    }

    TextEdit {
        id: edit
        objectName: "markdownText"

        // Never left to follow its implicit width: reading that makes the
        // TextEdit lay its whole document out twice on every change.
        width: root.width
        y: layout.leadingSpace
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: root.width > 0 ? TextEdit.Wrap : TextEdit.NoWrap
        color: root.color
        selectionColor: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.25)
        selectedTextColor: root.color
        font: root.typeStyle.font
        onLinkActivated: link => layout.openLink(link)
        // Copies what shows, without the break hints of very long words and
        // the breaks of split lines.
        onSelectedTextChanged: layout.noteSelection(edit.textDocument, edit.selectionStart, edit.selectionEnd)
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Copy) && edit.selectedText !== "") {
                layout.copySelection(edit.textDocument, edit.selectionStart, edit.selectionEnd)
                event.accepted = true
            }
        }
        HoverHandler {
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
}
