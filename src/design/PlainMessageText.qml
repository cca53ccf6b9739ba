import QtQuick
import Talvo.Design

// A message's text shown as it is written (no Markdown) in a type style:
// a TalvoText whose emoji presentation sequences ("❤️", "1️⃣", "❤️‍🔥") draw
// from the colour emoji face. Qt picks a face by the base character alone,
// and plain text has one face, so a text with such a sequence is shown as
// rich text made from the escaped text (and, as rich text does not elide,
// cut to `maximumLineCount` lines of `lineWidth` with "…" when `elide` is
// Text.ElideRight). Any other text stays plain. The text and its format
// come from one EmojiText, which changes them in the order that never lets
// the message's own text be read as rich text.
TalvoText {
    id: root

    // What the message says.
    property string plainText
    // The width the lines wrap and elide at; the item itself may be narrower.
    property real lineWidth: width

    readonly property bool eliding: elide === Text.ElideRight && wrapMode !== Text.NoWrap
    readonly property bool rich: shown.rich

    EmojiText {
        id: shown
        plainText: root.plainText
        style: root.style
        lineWidth: root.eliding ? root.lineWidth : 0
        maximumLineCount: root.eliding ? root.maximumLineCount : 0
    }

    text: shown.text
    textFormat: shown.rich ? Text.RichText : Text.PlainText
    // The rich text sets its own line height; the item moves it to where
    // the plain text's lines would be.
    lineHeightMode: rich ? Text.ProportionalHeight : Text.FixedHeight
    lineHeight: rich ? 1 : style.lineHeightPx
    topPadding: rich ? EmojiMarkup.richTextShift(style) : style.lineSpacing / 2
    bottomPadding: -topPadding
    Accessible.name: plainText
}
