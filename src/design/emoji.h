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

// The shift above for QML (PlainMessageText.qml).
class EmojiMarkup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit EmojiMarkup(QObject *parent = nullptr);

    Q_INVOKABLE double richTextShift(const talvo::TypeStyle &style) const;
};

// What a text item shows of a message's text (PlainMessageText.qml): the
// text as it is written, plain, or the rich text of emojiRichText when a
// whole emoji sequence of it shows. `text` and `rich` change together, in
// the order that never puts the message's own text in a rich format: going
// plain, `rich` turns false before `text` turns to the message's text;
// going rich, `text` turns to the rich text (escaped: in the plain format
// it shows as written) before `rich` turns true. A text item binds its
// text to `text` and its format to `rich`.
class EmojiText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString plainText READ plainText WRITE setPlainText NOTIFY plainTextChanged)
    Q_PROPERTY(talvo::TypeStyle style READ style WRITE setStyle NOTIFY styleChanged)
    // Where lines wrap and how many show, the last cut with "…" (0: not
    // cut).
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
    Q_PROPERTY(int maximumLineCount READ maximumLineCount WRITE setMaximumLineCount NOTIFY maximumLineCountChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool rich READ rich NOTIFY richChanged)

public:
    explicit EmojiText(QObject *parent = nullptr);

    QString plainText() const { return m_plainText; }
    void setPlainText(const QString &text);
    TypeStyle style() const { return m_style; }
    void setStyle(const TypeStyle &style);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);
    int maximumLineCount() const { return m_maximumLineCount; }
    void setMaximumLineCount(int count);
    QString text() const { return m_text; }
    bool rich() const { return m_rich; }

signals:
    void plainTextChanged();
    void styleChanged();
    void lineWidthChanged();
    void maximumLineCountChanged();
    void textChanged();
    void richChanged();

private:
    void update();

    QString m_plainText;
    TypeStyle m_style = TypeStyle::body;
    qreal m_lineWidth = 0;
    int m_maximumLineCount = 0;
    QString m_text;
    bool m_rich = false;
};

} // namespace talvo
