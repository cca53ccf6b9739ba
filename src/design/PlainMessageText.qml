import QtQuick
import Talvo.Design

// A message's text shown as it is written (no Markdown) in a type style:
// a TalvoText whose emoji presentation sequences ("❤️", "1️⃣", "❤️‍🔥") draw
// from the colour emoji face. Qt picks a face by the base character alone,
// and plain text has one face, so a text with such a sequence is shown as
// rich text made from the escaped text (and, as rich text does not elide,
// cut to `maximumLineCount` lines of `lineWidth` with "…" when `elide` is
// Text.ElideRight). Any other text stays plain.
TalvoText {
    id: root

    // What the message says.
    property string plainText
    // The width the lines wrap and elide at; the item itself may be narrower.
    property real lineWidth: width

    readonly property bool eliding: elide === Text.ElideRight && wrapMode !== Text.NoWrap
    readonly property string richText: EmojiMarkup.richText(plainText, style, eliding ? lineWidth : 0,
                                                            eliding ? maximumLineCount : 0)
    readonly property bool rich: richText !== ""

    text: rich ? richText : plainText
    textFormat: rich ? Text.RichText : Text.PlainText
    // The rich text sets its own line height; the item moves it to where
    // the plain text's lines would be.
    lineHeightMode: rich ? Text.ProportionalHeight : Text.FixedHeight
    lineHeight: rich ? 1 : style.lineHeightPx
    topPadding: rich ? EmojiMarkup.richTextShift(style) : style.lineSpacing / 2
    bottomPadding: -topPadding
    Accessible.name: plainText
}
