#include "emoji.h"

#include "fonts.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <optional>

namespace talvo {

namespace {

// What the characters of an emoji presentation sequence carry: the emoji
// presentation selector, or the keycap mark.
bool isEmojiMark(QChar c)
{
    return c.unicode() == 0xFE0F || c.unicode() == 0x20E3;
}

// The colour emoji face alone, without fallback; none when it is missing.
std::optional<QFontMetricsF> emojiFace()
{
    QFont font(emojiFamily());
    font.setStyleStrategy(QFont::NoFontMerging);
    if (QFontInfo(font).family() != emojiFamily())
        return std::nullopt;
    return QFontMetricsF(font);
}

bool hasAllButSelectors(const QFontMetricsF &face, QStringView cluster)
{
    const QList<uint> chars = cluster.toUcs4();
    return std::all_of(chars.begin(), chars.end(), [&](uint c) { return c == 0xFE0F || face.inFontUcs4(c); });
}

// A text as a text item lays it out: line breaks as line separators, the
// text document's frame markers and NUL as replacement characters, whole
// emoji sequences without their selectors and drawn from the emoji face.
struct Shown {
    QString text;
    // [start, end) ranges of `text` drawn from the colour emoji face.
    QList<std::pair<qsizetype, qsizetype>> emoji;

    void cut(qsizetype end)
    {
        text.truncate(end);
        while (!emoji.isEmpty() && emoji.last().first >= end)
            emoji.removeLast();
        if (!emoji.isEmpty())
            emoji.last().second = std::min(emoji.last().second, end);
    }
};

Shown shownText(QStringView text)
{
    Shown out;
    out.text.reserve(text.size());
    const QList<EmojiSequence> sequences = emojiSequences(text);
    auto next = sequences.cbegin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        while (next != sequences.cend() && next->end <= i)
            ++next;
        const QChar c = text.at(i);
        if (next != sequences.cend() && next->whole && next->start <= i) {
            if (c.unicode() == 0xFE0F)
                continue;
            if (out.emoji.isEmpty() || out.emoji.last().second != out.text.size())
                out.emoji.append({out.text.size(), out.text.size()});
            out.text.append(c);
            out.emoji.last().second = out.text.size();
            continue;
        }
        switch (c.unicode()) {
        case u'\r':
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                break;
            Q_FALLTHROUGH();
        case u'\n':
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            out.text.append(QChar(QChar::LineSeparator));
            break;
        case 0:
        case 0xFDD0:
        case 0xFDD1:
            out.text.append(QChar(QChar::ReplacementCharacter));
            break;
        default:
            out.text.append(c);
            break;
        }
    }
    return out;
}

QTextCharFormat emojiFormat()
{
    QTextCharFormat format;
    format.setFontFamilies(QStringList{emojiFamily()});
    return format;
}

// The emoji ranges of `shown` between `from` and `to`, as formats of a
// layout of that part of the text.
QList<QTextLayout::FormatRange> emojiFormats(const Shown &shown, qsizetype from, qsizetype to)
{
    QList<QTextLayout::FormatRange> out;
    for (const auto &[start, end] : shown.emoji) {
        const qsizetype a = std::max(start, from), b = std::min(end, to);
        if (a < b)
            out.append({int(a - from), int(b - a), emojiFormat()});
    }
    return out;
}

// Lays `text` out as a text item with the style's font and lines `width`
// wide (none: one line) would.
class Lines {
public:
    Lines(const QString &text, const QList<QTextLayout::FormatRange> &formats, const QFont &font, qreal width)
        : m_layout(text, font),
          m_width(width)
    {
        QTextOption option;
        option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        // As Qt Quick's own text rendering lays text out.
        option.setUseDesignMetrics(true);
        m_layout.setTextOption(option);
        m_layout.setFormats(formats);
        m_layout.beginLayout();
    }
    ~Lines() { m_layout.endLayout(); }
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    // The next line; invalid after the last.
    QTextLine next()
    {
        QTextLine line = m_layout.createLine();
        if (line.isValid())
            line.setLineWidth(m_width > 0 ? m_width : 1e6); // one line: wide enough for any
        return line;
    }

private:
    QTextLayout m_layout;
    qreal m_width;
};

// Where the lines of `shown` start, at most `most` of them.
QList<qsizetype> lineStarts(const Shown &shown, const QFont &font, qreal width, qsizetype most)
{
    Lines lines(shown.text, emojiFormats(shown, 0, shown.text.size()), font, width);
    QList<qsizetype> starts;
    for (QTextLine line = lines.next(); line.isValid() && starts.size() < most; line = lines.next())
        starts.append(line.textStart());
    return starts;
}

const QChar ellipsis(0x2026);

// Whether the text of `shown` up to `to`, followed by "…", takes at most
// `lines` lines `width` wide. Laid out whole, as it shows: a line whose
// width is within `width` may still wrap (a glyph that reaches past its
// advance, a break before the "…"), and the text before a line decides
// its script, and with it which face draws the characters it shares with
// other scripts.
bool fitsWithEllipsis(const Shown &shown, qsizetype to, const QFont &font, qreal width, int lines)
{
    Lines layout(shown.text.left(to) + ellipsis, emojiFormats(shown, 0, to), font, width);
    int count = 0;
    for (QTextLine line = layout.next(); line.isValid(); line = layout.next()) {
        if (++count > lines)
            return false;
    }
    return true;
}

// The grapheme boundaries of `text` from `from` to `to`, both included.
QList<qsizetype> boundaries(const QString &text, qsizetype from, qsizetype to)
{
    QList<qsizetype> out{from};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(int(from));
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at <= to; at = graphemes.toNextBoundary())
        out.append(at);
    if (out.last() != to)
        out.append(to);
    return out;
}

// The first grapheme boundary of `text` at or after `at`.
qsizetype boundaryFrom(const QString &text, qsizetype at)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(int(at));
    if (graphemes.isAtBoundary())
        return at;
    const qsizetype next = graphemes.toNextBoundary();
    return next < 0 ? text.size() : next;
}

// `shown` cut to `lines` lines of `width`, the last ending in "…" when some
// of the text was left out; `all` says whether `shown` is all the text.
void elide(Shown &shown, bool all, const QFont &font, qreal width, int lines)
{
    const QList<qsizetype> starts = lineStarts(shown, font, width, lines + 1);
    if (all && starts.size() <= lines)
        return;
    // As much of the last line as fits with "…" after it.
    const qsizetype last = std::min<qsizetype>(lines, starts.size()) - 1;
    const qsizetype from = starts.at(last);
    qsizetype to = last + 1 < starts.size() ? starts.at(last + 1) : shown.text.size();
    if (to > from && shown.text.at(to - 1) == QChar(QChar::LineSeparator))
        --to;
    const QList<qsizetype> ends = boundaries(shown.text, from, to);
    qsizetype low = 0, high = ends.size() - 1;
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fitsWithEllipsis(shown, ends.at(mid), font, width, int(last + 1)))
            low = mid;
        else
            high = mid - 1;
    }
    shown.cut(ends.at(low));
    shown.text.append(ellipsis);
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case QChar::LineSeparator:
            out += QLatin1String("<br>");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

QString markup(const Shown &shown, const TypeStyle &style)
{
    QString html = QStringLiteral("<div style=\"line-height:%1px; white-space:pre-wrap\">")
                       .arg(QString::number(style.lineHeightPx(), 'f', 3));
    qsizetype at = 0;
    const QStringView text = shown.text;
    for (const auto &[start, end] : shown.emoji) {
        html += escaped(text.mid(at, start - at));
        html += QStringLiteral("<span style=\"font-family:'%1'\">").arg(emojiFamily());
        html += escaped(text.mid(start, end - start));
        html += QLatin1String("</span>");
        at = end;
    }
    html += escaped(text.mid(at));
    html += QLatin1String("</div>");
    return html;
}

} // namespace

QList<EmojiSequence> emojiSequences(QStringView text)
{
    QList<EmojiSequence> out;
    if (std::none_of(text.begin(), text.end(), isEmojiMark))
        return out;
    const std::optional<QFontMetricsF> face = emojiFace();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    qsizetype from = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        const QStringView cluster = text.mid(from, at - from);
        if (std::any_of(cluster.begin(), cluster.end(), isEmojiMark)) {
            const bool whole = face && hasAllButSelectors(*face, cluster);
            if (!out.isEmpty() && out.last().end == from && out.last().whole == whole)
                out.last().end = at;
            else
                out.append({from, at, whole});
        }
        from = at;
    }
    return out;
}

QString emojiRichText(const QString &text, const TypeStyle &style, qreal width, int maximumLineCount)
{
    if (std::none_of(text.begin(), text.end(), isEmojiMark))
        return {};
    Shown shown;
    if (width > 0 && maximumLineCount > 0) {
        // Like a text item, lay out only the lines that show: a piece of
        // the text that holds two lines more than show holds them as the
        // whole text does (a word cut at the piece's end is two lines on).
        // A piece of the most characters that still does not (characters
        // that take no room, a grapheme cluster without end) is cut there.
        const QFont font = style.font();
        constexpr qsizetype most = 16384;
        for (qsizetype piece = 4096;; piece *= 2) {
            const qsizetype end = piece >= text.size() ? text.size() : std::min(boundaryFrom(text, piece), piece + 64);
            shown = shownText(QStringView(text).left(end));
            if (end == text.size() || piece >= most ||
                lineStarts(shown, font, width, maximumLineCount + 2).size() > maximumLineCount + 1) {
                elide(shown, end == text.size(), font, width, maximumLineCount);
                break;
            }
        }
    } else {
        shown = shownText(text);
    }
    if (shown.emoji.isEmpty())
        return {};
    return markup(shown, style);
}

double emojiRichTextShift(const TypeStyle &style)
{
    // A document puts a line of a fixed height lower than a plain text item
    // does: measure where its first baseline falls.
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setUseDesignMetrics(true);
    doc.setDefaultFont(style.font());
    doc.setHtml(markup(Shown{QStringLiteral("x"), {}}, style));
    doc.size();
    const QTextLine line = doc.firstBlock().layout()->lineAt(0);
    const double rich = line.y() + line.ascent();
    const double plain = style.lineSpacing() / 2 + QFontMetricsF(style.font()).ascent();
    return plain - rich;
}

EmojiMarkup::EmojiMarkup(QObject *parent) : QObject(parent) {}

double EmojiMarkup::richTextShift(const TypeStyle &style) const
{
    return emojiRichTextShift(style);
}

EmojiText::EmojiText(QObject *parent) : QObject(parent) {}

void EmojiText::setPlainText(const QString &text)
{
    if (m_plainText == text)
        return;
    m_plainText = text;
    emit plainTextChanged();
    update();
}

void EmojiText::setStyle(const TypeStyle &style)
{
    if (m_style == style)
        return;
    m_style = style;
    emit styleChanged();
    update();
}

void EmojiText::setLineWidth(qreal width)
{
    if (m_lineWidth == width)
        return;
    m_lineWidth = width;
    emit lineWidthChanged();
    update();
}

void EmojiText::setMaximumLineCount(int count)
{
    if (m_maximumLineCount == count)
        return;
    m_maximumLineCount = count;
    emit maximumLineCountChanged();
    update();
}

void EmojiText::update()
{
    const QString rich = emojiRichText(m_plainText, m_style, m_lineWidth, m_maximumLineCount);
    const bool isRich = !rich.isEmpty();
    const QString &text = isRich ? rich : m_plainText;
    // The format first when it turns plain, the text first when it turns
    // rich: the message's own text never meets the rich format.
    const bool formatFirst = m_rich && !isRich;
    if (formatFirst) {
        m_rich = false;
        emit richChanged();
    }
    if (m_text != text) {
        m_text = text;
        emit textChanged();
    }
    if (m_rich != isRich) {
        m_rich = isRich;
        emit richChanged();
    }
}

} // namespace talvo
