#pragma once

#include "theme.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// An emoji presentation sequence: a grapheme cluster with the emoji
// presentation selector (U+FE0F) or the keycap mark (U+20E3), as in "❤️",
// "1️⃣" or "❤️‍🔥", as a [start, end) range of a text. Qt 6.4 picks a face by
// each character alone and ignores the selector, so Inter draws the heart
// of "❤️" in black, and a face that has the selector cuts "❤️‍🔥" in two.
struct EmojiSequence {
    qsizetype start = 0;
    qsizetype end = 0;
    // The colour emoji face has every character of it but the selectors:
    // drawn from that face alone (no fallback for the selectors), it shapes
    // as the one picture the face has for it.
    bool whole = false;
    bool operator==(const EmojiSequence &) const = default;
};

// The emoji presentation sequences of `text`, in order; neighbours that
// agree on `whole` make one range.
QList<EmojiSequence> emojiSequences(QStringView text);

// Rich text that shows `text` as it is written in `style`, as a plain text
// item would, but with its whole emoji presentation sequences drawn from
// the colour emoji face (without their selectors: the face has none).
// Everything else is escaped, so the text's own tags and entities show as
// written; line breaks are kept and so is white space. Rich text does not
// elide: with a `width` and a `maximumLineCount`, the text is cut to that
// many lines of that width, the last one ending in "…" when some is left
// out. Empty when `text` has no whole sequence where it shows: plain text
// shows it as well.
QString emojiRichText(const QString &text, const TypeStyle &style, qreal width = 0, int maximumLineCount = 0);

// How far down a text item moves the rich text of `emojiRichText` to put
// its baselines where the same item, plain, would put them (with its
// lines the style's height apart and half the spacing above the first).
double emojiRichTextShift(const TypeStyle &style);

// The two above for QML (PlainMessageText.qml).
class EmojiMarkup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit EmojiMarkup(QObject *parent = nullptr);

    Q_INVOKABLE QString richText(const QString &text, const talvo::TypeStyle &style, qreal width,
                                 int maximumLineCount) const;
    Q_INVOKABLE double richTextShift(const talvo::TypeStyle &style) const;
};

} // namespace talvo
