#include "previewtext.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <optional>

namespace talvo {

namespace {

// A piece closes at the end of a paragraph once it has linesPerPiece lines,
// and inside one only when it reaches this many.
constexpr int maxLinesPerPiece = 4 * PreviewText::linesPerPiece;
// Text layout's default distance between tab stops, in 1/64 of a pixel.
constexpr qint64 tabStop = qint64{80} * 64;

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

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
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
    const QList<uint> points = grapheme.toUcs4();
    if (points.size() == 1) {
        const auto it = m_advances.constFind(points.front());
        if (it != m_advances.cend())
            return *it;
        return *m_advances.insert(points.front(), measure(grapheme.toString()));
    }
    return measure(grapheme.toString());
}

qint64 PreviewText::advance(qsizetype from, qsizetype to, qint64 limit)
{
    const QStringView text = QStringView(m_text).mid(from, to - from);
    qint64 width = 0;
    if (isAscii(text)) {
        for (QChar c : text) {
            width += graphemeAdvance(QStringView(&c, 1));
            if (width > limit)
                break;
        }
        return width;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (width <= limit && graphemes.toNextBoundary() > 0) {
        const qsizetype end = graphemes.position();
        width += graphemeAdvance(text.mid(start, end - start));
        start = end;
    }
    return width;
}

void PreviewText::wrapParagraph(qsizetype from, qsizetype to, QList<Line> &lines)
{
    const qint64 avail = qRound64(m_lineWidth * 64);
    qsizetype lineStart = from;
    qint64 x = 0;
    // Places text[a, b) at the pen, a tab reaching the next stop; a run
    // that does not fit is measured only as far as the line's end.
    const auto place = [&](qsizetype a, qsizetype b) {
        for (qsizetype i = a; i < b && x <= avail;) {
            qsizetype j = i;
            while (j < b && m_text.at(j) != u'\t')
                ++j;
            x += advance(i, j, avail - x);
            if (j < b) {
                x = (x / tabStop + 1) * tabStop;
                ++j;
            }
            i = j;
        }
    };
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_text.constData() + from, to - from);
    qsizetype a = from;
    while (a < to) {
        const qsizetype next = breaks.toNextBoundary();
        const qsizetype b = next < 0 ? to : from + next;
        if (b <= a)
            continue;
        // The segment's letters, then the spaces after them, which hang
        // past the end of a line and never push it to the next.
        qsizetype c = b;
        while (c > a && isSpace(m_text.at(c - 1)))
            --c;
        place(a, c);
        if (lineStart != a && x > avail) {
            lines.append({lineStart, a});
            lineStart = a;
            x = 0;
            place(a, c);
        }
        if (x > avail) {
            // Longer than a line by itself: broken anywhere, between
            // characters as the eye sees them.
            x = 0;
            const QStringView run = QStringView(m_text).mid(a, c - a);
            // Plain ASCII (a hex dump, minified data) is one character a
            // step; anything else a grapheme a step.
            std::optional<QTextBoundaryFinder> graphemes;
            if (!isAscii(run))
                graphemes.emplace(QTextBoundaryFinder::Grapheme, run.data(), run.size());
            qsizetype pos = a;
            while (pos < c) {
                qsizetype end = pos + 1;
                if (graphemes) {
                    graphemes->setPosition(pos - a);
                    end = a + graphemes->toNextBoundary();
                }
                const bool tab = m_text.at(pos) == u'\t';
                const auto width = [&] {
                    return graphemes ? advance(pos, end) : graphemeAdvance(QStringView(m_text).mid(pos, 1));
                };
                qint64 w = tab ? (x / tabStop + 1) * tabStop - x : width();
                if (pos != lineStart && x + w > avail) {
                    lines.append({lineStart, pos});
                    lineStart = pos;
                    x = 0;
                    w = tab ? tabStop : w;
                }
                x += w;
                pos = end;
            }
        }
        place(c, b);
        a = b;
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
