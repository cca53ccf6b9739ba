import QtQuick
import Talvo.Design

// Text set in one of the Theme's type styles: the style's font and its
// baseline distance (the font's natural line height plus the style's line
// spacing). Plain text unless the caller says otherwise.
Text {
    property var style: Theme.body

    font: style.font
    lineHeightMode: Text.FixedHeight
    lineHeight: style.lineHeightPx
    color: Theme.ink
    textFormat: Text.PlainText
}
