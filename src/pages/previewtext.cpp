#include "previewtext.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>

namespace talvo {

namespace {

// A piece closes at the end of a paragraph once it has linesPerPiece lines,
// and inside one only when it reaches this many.
constexpr int maxLinesPerPiece = 4 * PreviewText::linesPerPiece;
// Text layout's default distance between tab stops, in 1/64 of a pixel.
constexpr qint64 tabStop = qint64{80} * 64;
// Where a line overflows, its break opportunities are looked for this many
// characters back first (and if there is none, from the line's start)...
constexpr qsizetype nearBreak = 4;
// ...in a stretch of text that starts and ends where the text breaks
// anyway, at a word after a space, if there is one this near (the
// opportunities are then those of the whole paragraph); else with this many
// characters more on either side, for the finder to see what is around the
// opportunities it reports (in a run of Thai without a space, where a
// dictionary finds them, they may then differ from the whole run's near the
// stretch's ends).
constexpr qsizetype wordReach = 64;
constexpr qsizetype breakContext = 8;
// Graphemes of several characters whose widths are remembered.
constexpr qsizetype maxClusters = 4096;
// Looking back to a line's start, the stretch of text the break finder is
// given at least (the lines after it look there too).
constexpr qsizetype breakStretch = 2048;
// Where Qt's grapheme finder is needed, the stretch it is given at a time,
// and how much of its end is looked at again with the next (a grapheme
// longer than that gets a longer stretch).
constexpr qsizetype graphemeStretch = 256;
constexpr qsizetype graphemeOverlap = 32;

// Ends a paragraph: a line feed, a carriage return (alone or before a line
// feed), or a paragraph or line separator.
bool endsParagraph(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar(0x3000);
}

// Characters whose graphemes the rules of the simple ones below do not
// tell (surrogate pairs, Hangul, joiners, prepended marks, the Indic,
// Tibetan, Myanmar and Khmer scripts, whose clusters Qt makes of syllables,
// and those whose spacing marks do not join): their graphemes are Qt's.
bool needsGraphemeFinder(char16_t c)
{
    return (c >= 0xD800 && c <= 0xDFFF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF) || c == 0x200D || (c >= 0x0600 && c <= 0x0605) || c == 0x06DD ||
           c == 0x070F || c == 0x0890 || c == 0x0891 || c == 0x08E2 || (c >= 0x0900 && c <= 0x0DFF) ||
           (c >= 0x0F00 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF) ||
           (c >= 0x1A20 && c <= 0x1AAF) || (c >= 0xA9E0 && c <= 0xA9FF) || (c >= 0xAA60 && c <= 0xAA7F);
}

// Joins the grapheme before it: a combining mark, and the few others that
// extend one (a zero-width non-joiner, Thai and Lao SARA AM, the halfwidth
// sound marks).
bool extendsGrapheme(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x0300)
        return false;
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing || u == 0x200C || u == 0x0E33 || u == 0x0EB3 || u == 0xFF9E ||
           u == 0xFF9F;
}

// A grapheme by itself, which nothing joins: a control or format character
// (but the non-joiner, which joins and is joined).
bool standsAlone(QChar c)
{
    const QChar::Category category = c.category();
    return (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) &&
           c.unicode() != 0x200C;
}

// An ASCII letter or digit: between two of them the text never breaks (a
// hex dump, a long word, a number are one run).
bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// Where a stretch of text can start or end and the opportunities found
// inside it be those of the whole paragraph: at a word after a space, one
// of a script of its own (digits and punctuation take the script of the
// text before them, and with it how that breaks).
bool wordAfterSpace(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size() || text.at(at - 1) != u' ' || text.at(at).isSurrogate())
        return false;
    const QChar::Script script = text.at(at).script();
    return script != QChar::Script_Common && script != QChar::Script_Inherited && script != QChar::Script_Unknown;
}

} // namespace

PreviewText::PreviewText(QObject *parent) : QAbstractListModel(parent) {}

int PreviewText::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_pieces.size());
}

QVariant PreviewText::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_pieces.size())
        return {};
    const Piece &piece = m_pieces.at(index.row());
    switch (role) {
    case TextRole: {
        // The piece's lines, each ended by a line separator where it wraps:
        // the view then lays out each line by itself, and a line that is
        // one long run costs no more than one of words. A carriage return
        // before a line feed shows as nothing, one alone ends its line.
        QString shown;
        shown.reserve(piece.length + piece.lines);
        qsizetype from = piece.start;
        for (int line = 1; line <= piece.lines; ++line) {
            const qsizetype to =
                line < piece.lines ? m_lineStarts.at(piece.firstLine + line) : piece.start + piece.length;
            shown += QStringView(m_text).mid(from, to - from);
            if (line < piece.lines && to > 0 && !endsParagraph(m_text.at(to - 1)))
                shown += QChar(QChar::LineSeparator);
            from = to;
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i) == u'\r')
                shown[i] = i + 1 < shown.size() && shown.at(i + 1) == u'\n' ? QChar(0x200B)
                                                                           : QChar(QChar::LineSeparator);
        }
        return shown;
    }
    case StartRole:
        return int(piece.start);
    case LinesRole:
        return piece.lines;
    default:
        return {};
    }
}

QHash<int, QByteArray> PreviewText::roleNames() const
{
    return {{TextRole, "pieceText"}, {StartRole, "pieceStart"}, {LinesRole, "pieceLines"}};
}

void PreviewText::classBegin()
{
    m_complete = false;
}

void PreviewText::componentComplete()
{
    m_complete = true;
    layOut();
}

void PreviewText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
    layOut();
}

void PreviewText::setFont(const QFont &font)
{
    if (m_font == font)
        return;
    m_font = font;
    std::fill(std::begin(m_ascii), std::end(m_ascii), 0);
    m_advances.clear();
    m_clusters.clear();
    emit fontChanged();
    layOut();
}

void PreviewText::setLineWidth(qreal width)
{
    if (qFuzzyCompare(m_lineWidth + 1, width + 1))
        return;
    m_lineWidth = width;
    emit lineWidthChanged();
    layOut();
}

qint64 PreviewText::measure(const QString &text) const
{
    // As the text view adds widths up: design metrics, in 1/64 of a pixel.
    QTextLayout layout(text, m_font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? qRound64(line.horizontalAdvance() * 64) : 0;
}

qint64 PreviewText::graphemeAdvance(QStringView grapheme)
{
    if (grapheme.size() == 1 && grapheme.front().unicode() < 0x80) {
        qint64 &known = m_ascii[grapheme.front().unicode()];
        if (known == 0)
            known = std::max<qint64>(1, measure(grapheme.toString()));
        return known;
    }
    if (grapheme.size() == 1 || (grapheme.size() == 2 && grapheme.front().isHighSurrogate())) {
        const char32_t point = grapheme.size() == 1 ? grapheme.front().unicode()
                                                    : QChar::surrogateToUcs4(grapheme.front(), grapheme.back());
        const auto it = m_advances.constFind(point);
        if (it != m_advances.cend())
            return *it;
        return *m_advances.insert(point, measure(grapheme.toString()));
    }
    const QString cluster = grapheme.toString();
    const auto it = m_clusters.constFind(cluster);
    if (it != m_clusters.cend())
        return *it;
    if (m_clusters.size() >= maxClusters)
        m_clusters.clear();
    return *m_clusters.insert(cluster, measure(cluster));
}

qsizetype PreviewText::graphemeEnd(qsizetype pos, qsizetype to)
{
    const QChar first = m_text.at(pos);
    if (first.unicode() < 0x80 && (pos + 1 == to || m_text.at(pos + 1).unicode() < 0x300))
        return pos + 1;
    qsizetype end = pos + 1;
    bool simple = !needsGraphemeFinder(first.unicode());
    if (simple && !standsAlone(first)) {
        while (end < to && extendsGrapheme(m_text.at(end)))
            ++end;
        simple = end == to || !needsGraphemeFinder(m_text.at(end).unicode());
    }
    if (simple)
        return end;
    // Qt's finder, a stretch at a time: what it found last, if that holds
    // this grapheme...
    const auto known = std::upper_bound(m_graphemes.ends.cbegin(), m_graphemes.ends.cend(), pos);
    if (pos >= m_graphemes.from && known != m_graphemes.ends.cend() && *known <= m_graphemes.until)
        return *known;
    // ...else from here, over enough text that the grapheme ends inside it.
    for (qsizetype reach = graphemeStretch;; reach *= 4) {
        const qsizetype stop = std::min(to, pos + reach);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text.constData() + pos, stop - pos);
        m_graphemes.from = pos;
        m_graphemes.until = stop == to ? to : stop - graphemeOverlap;
        m_graphemes.ends.clear();
        for (qsizetype p = graphemes.toNextBoundary(); p > 0; p = graphemes.toNextBoundary())
            m_graphemes.ends.append(pos + p);
        if (!m_graphemes.ends.isEmpty() && m_graphemes.ends.front() <= m_graphemes.until)
            return m_graphemes.ends.front();
    }
}

qsizetype PreviewText::lastBreak(qsizetype lineStart, qsizetype at, qsizetype to)
{
    // A line that is all one run of ASCII letters and digits has none.
    qsizetype run = at;
    while (run >= lineStart && isAsciiLetterOrDigit(m_text.at(run)))
        --run;
    if (run < lineStart)
        return -1;
    // What the last look from a line's start found, if it reaches here.
    if (lineStart < m_breaks.from || at > m_breaks.until) {
        if (at - lineStart > nearBreak) {
            const qsizetype near = nearBreakBefore(lineStart, at, to);
            if (near > lineStart)
                return near;
        }
        findBreaksFrom(lineStart, at, to);
    }
    const auto after = std::upper_bound(m_breaks.at.cbegin(), m_breaks.at.cend(), at);
    return after != m_breaks.at.cbegin() && *(after - 1) > lineStart ? *(after - 1) : -1;
}

qsizetype PreviewText::nearBreakBefore(qsizetype lineStart, qsizetype at, qsizetype to) const
{
    const QStringView text(m_text);
    // The stretch ends at a word after a space past `at`, if one is near
    // (or at the paragraph's end).
    qsizetype end = at + 1;
    const qsizetype reach = std::min(to, at + wordReach);
    while (end < reach && !wordAfterSpace(text, end))
        ++end;
    if (end < to && !wordAfterSpace(text, end))
        end = std::min(to, at + breakContext);
    if (end < to && text.at(end - 1).isHighSurrogate())
        ++end;
    // The opportunities from `from` on count: from the last word after a
    // space before `at - nearBreak`, if one is near. The stretch starts at
    // the word after a space before that, if one is near too, else with
    // breakContext characters before it.
    const auto wordBefore = [&](qsizetype before) {
        qsizetype word = before;
        while (word > std::max(lineStart, before - wordReach) && !wordAfterSpace(text, word))
            --word;
        return wordAfterSpace(text, word) ? word : -1;
    };
    qsizetype from = wordBefore(at - nearBreak);
    qsizetype start = from > lineStart ? wordBefore(from - 1) : -1;
    if (from < 0)
        from = at - nearBreak;
    if (start < 0) {
        start = std::max(lineStart, from - breakContext);
        if (start > lineStart && text.at(start).isLowSurrogate())
            --start;
    }
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_text.constData() + start, end - start);
    breaks.setPosition(std::max<qsizetype>(0, from - start - 1));
    qsizetype found = -1;
    for (qsizetype p = breaks.toNextBoundary(); p >= 0 && start + p <= at; p = breaks.toNextBoundary())
        found = start + p;
    return found;
}

void PreviewText::findBreaksFrom(qsizetype lineStart, qsizetype at, qsizetype to)
{
    // A stretch from the line's start (where the text breaks anyway), long
    // enough for the lines after this one (in a long run without a break,
    // they all look here), ending at a word after a space if one is near its
    // end.
    const QStringView text(m_text);
    qsizetype end = std::min(to, std::max(lineStart + breakStretch, at + wordReach));
    qsizetype until = end;
    if (end < to) {
        qsizetype word = end;
        while (word > end - wordReach && !wordAfterSpace(text, word))
            --word;
        if (wordAfterSpace(text, word) && word > at) {
            end = word;
            until = word - 1;
        } else {
            if (text.at(end - 1).isHighSurrogate())
                ++end;
            until = end - breakContext;
        }
    }
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_text.constData() + lineStart, end - lineStart);
    m_breaks.from = lineStart;
    m_breaks.until = until;
    m_breaks.at.clear();
    for (qsizetype p = breaks.toNextBoundary(); p >= 0 && lineStart + p <= until; p = breaks.toNextBoundary())
        m_breaks.at.append(lineStart + p);
}

void PreviewText::wrapParagraph(qsizetype from, qsizetype to, QList<Line> &lines)
{
    const qint64 avail = qRound64(m_lineWidth * 64);
    qsizetype lineStart = from;
    for (;;) {
        // Measured grapheme by grapheme to the first that is not a space
        // and ends past the line's end (spaces hang past it, and a line
        // holds at least one grapheme); a tab reaches the next stop.
        qint64 x = 0;
        qsizetype pos = lineStart;
        while (pos < to) {
            const QChar c = m_text.at(pos);
            const qsizetype end = graphemeEnd(pos, to);
            if (c == u'\t') {
                x = (x / tabStop + 1) * tabStop;
            } else {
                const qint64 w = graphemeAdvance(QStringView(m_text).mid(pos, end - pos));
                if (pos != lineStart && !isSpace(c) && x + w > avail)
                    break;
                x += w;
            }
            pos = end;
        }
        if (pos >= to)
            break;
        // The line ends at the last opportunity before that, or there
        // (between graphemes) when it is all one run.
        const qsizetype at = lastBreak(lineStart, pos, to);
        const qsizetype lineEnd = at > lineStart ? at : pos;
        lines.append({lineStart, lineEnd});
        lineStart = lineEnd;
    }
    lines.append({lineStart, to});
}

void PreviewText::layOut()
{
    if (!m_complete)
        return;
    beginResetModel();
    m_pieces.clear();
    m_lineStarts.clear();
    m_graphemes = {};
    m_breaks = {};
    if (m_lineWidth > 0 && !m_text.isEmpty()) {
        QList<Line> lines;
        QList<qsizetype> paragraphEnds; // index of each paragraph's last line
        const qsizetype size = m_text.size();
        qsizetype from = 0;
        while (from <= size) {
            qsizetype to = from;
            while (to < size && !endsParagraph(m_text.at(to)))
                ++to;
            wrapParagraph(from, to, lines);
            paragraphEnds.append(lines.size() - 1);
            if (to >= size)
                break;
            // A carriage return before a line feed ends the paragraph with it.
            from = to + ((m_text.at(to) == u'\r' && to + 1 < size && m_text.at(to + 1) == u'\n') ? 2 : 1);
            if (from == size) {
                // The text ends with a paragraph's end: the empty line after it.
                lines.append({size, size});
                paragraphEnds.append(lines.size() - 1);
                break;
            }
        }
        m_lineStarts.reserve(lines.size());
        for (const Line &line : lines)
            m_lineStarts.append(line.start);
        qsizetype paragraph = 0;
        Piece piece{lines.front().start, 0, 0, 0};
        for (qsizetype i = 0; i < lines.size(); ++i) {
            ++piece.lines;
            while (paragraph < paragraphEnds.size() && paragraphEnds.at(paragraph) < i)
                ++paragraph;
            const bool paragraphEnd = paragraph < paragraphEnds.size() && paragraphEnds.at(paragraph) == i;
            const bool last = i + 1 == lines.size();
            if (last || (paragraphEnd && piece.lines >= linesPerPiece) || piece.lines >= maxLinesPerPiece) {
                piece.length = lines.at(i).end - piece.start;
                m_pieces.append(piece);
                if (!last)
                    piece = Piece{lines.at(i + 1).start, 0, 0, i + 1};
            }
        }
    }
    endResetModel();
}

int PreviewText::pieceAt(int offset) const
{
    if (m_pieces.isEmpty())
        return -1;
    const auto it = std::upper_bound(m_pieces.cbegin(), m_pieces.cend(), qsizetype(offset),
                                     [](qsizetype o, const Piece &p) { return o < p.start; });
    return it == m_pieces.cbegin() ? 0 : int(std::distance(m_pieces.cbegin(), it) - 1);
}

int PreviewText::lineStart(int piece, int line) const
{
    if (piece < 0 || piece >= m_pieces.size())
        return 0;
    const Piece &p = m_pieces.at(piece);
    return int(m_lineStarts.at(p.firstLine + std::clamp(line, 0, p.lines - 1)));
}

int PreviewText::lineInPiece(int offset) const
{
    const int piece = pieceAt(offset);
    if (piece < 0)
        return 0;
    const Piece &p = m_pieces.at(piece);
    const auto first = m_lineStarts.cbegin() + p.firstLine;
    const auto it = std::upper_bound(first, first + p.lines, qsizetype(offset));
    return std::max(0, int(std::distance(first, it)) - 1);
}

} // namespace talvo
