import QtQuick
import Talvo.Design

// Text set in one of the Theme's type styles: the style's font and its
// baseline distance (the font's natural line height plus the style's line
// spacing). The spacing is shared out above and below each line, so one
// line sits in the middle of its line box. Plain text unless the caller
// says otherwise.
Text {
    property var style: Theme.body

    font: style.font
    lineHeightMode: Text.FixedHeight
    lineHeight: style.lineHeightPx
    // Each line's box puts all of its spacing under the line: move the text
    // down by half of it, the height staying the same.
    topPadding: style.lineSpacing / 2
    bottomPadding: -style.lineSpacing / 2
    color: Theme.ink
    textFormat: Text.PlainText
}
