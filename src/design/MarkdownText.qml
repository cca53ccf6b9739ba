import QtQuick
import Talvo.Design

// Markdown-like text as a column of blocks: runs of paragraphs, headings and
// items share one selectable text item; code blocks sit in rounded boxes.
// The caller sets `color` (text, links and the code box tint).
Item {
    id: root

    property string source
    property var typeStyle: Theme.body
    property color color: Theme.ink
    // Code boxes span the widest line instead of the whole width (bubbles).
    property bool fitWidth: false
    readonly property alias blockCount: layout.blockCount

    // The widest laid-out line: at most `width`, less for a short text.
    // Text wraps at `width`; without one it lays out unwrapped.
    readonly property real contentWidth: column.naturalWidth

    implicitHeight: column.height

    Accessible.role: Accessible.StaticText
    Accessible.name: root.source

    MarkdownLayout {
        id: layout
        source: root.source
        typeStyle: root.typeStyle
    }

    Column {
        id: column
        width: root.width
        spacing: 8

        property real naturalWidth: 0

        function measure() {
            let w = 0
            for (let i = 0; i < repeater.count; ++i) {
                const item = repeater.itemAt(i)
                if (item)
                    w = Math.max(w, item.naturalWidth)
            }
            naturalWidth = Math.ceil(w)
        }

        Repeater {
            id: repeater
            model: layout.segments
            onItemAdded: column.measure()
            onItemRemoved: Qt.callLater(column.measure)

            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                readonly property bool code: modelData.code
                // The widest laid-out line (at most the offered width).
                property int revision: 0
                readonly property real naturalWidth: {
                    edit.contentHeight // re-read after every layout
                    edit.width
                    segment.revision
                    const w = layout.idealWidth(edit.textDocument)
                    return code ? w + 16 : w
                }

                onNaturalWidthChanged: column.measure()

                function refill() {
                    layout.fill(edit.textDocument, segment.index)
                    ++segment.revision
                }

                // A new source with the same shape of segments keeps the
                // delegates: fill them again.
                Connections {
                    target: layout
                    function onSegmentsChanged() { segment.refill() }
                }
                width: column.width
                height: code ? edit.height + 16 : edit.height

                Rectangle {
                    width: root.fitWidth ? Math.min(column.naturalWidth, parent.width) : parent.width
                    height: parent.height
                    visible: segment.code
                    radius: 6
                    color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.06)
                }

                TextEdit {
                    id: edit
                    objectName: segment.code ? "markdownCode" : "markdownText"
                    x: segment.code ? 8 : 0
                    y: segment.code ? 8 : 0
                    // Unset while no width is offered: the text then lays out unwrapped.
                    width: column.width > 0 ? segment.width - 2 * x : undefined
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: false
                    activeFocusOnPress: true
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.Wrap
                    color: root.color
                    selectionColor: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.25)
                    selectedTextColor: root.color
                    font: root.typeStyle.font
                    onLinkActivated: link => layout.openLink(link)
                    Component.onCompleted: segment.refill()

                    HoverHandler {
                        cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }
        }
    }
}
