// Where DocumentFiller splits a long block into text blocks (see
// documentfiller.h): at the start of one of its laid-out lines, in the place
// of a line separator, a space or a break hint, only where that changes
// nothing drawn (the line keeps its face and height, no shaping reaches
// across the break) and leaves every direction as it is (no character of
// the block can turn it right to left). What the block shows and when it is
// filled again are documentfiller.cpp's.

#include "documentfiller.h"

#include "fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace talvo::markdown {

// Where the tail's last text block begins, as an index into its pieces.
qsizetype DocumentFiller::lastChunkStart() const
{
    return m_tail.splits.isEmpty() ? 0 : m_tail.splits.constLast().index + 1;
}

void DocumentFiller::scanDirection(qsizetype from)
{
    // What was found before `from` still holds.
    for (qsizetype *at : {&m_tail.controlAt, &m_tail.rightToLeftAt, &m_tail.leftToRightAt, &m_tail.strongAt})
        if (*at >= from)
            *at = -1;
    const auto found = [&] {
        return m_tail.controlAt >= 0 && m_tail.rightToLeftAt >= 0 && m_tail.leftToRightAt >= 0 && m_tail.strongAt >= 0;
    };
    qsizetype at = 0;
    for (const Piece &piece : std::as_const(m_tail.pieces)) {
        const QStringView text(piece.text);
        for (qsizetype i = std::max<qsizetype>(0, from - at); i < text.size() && !found(); ++i) {
            const qsizetype index = at + i;
            char32_t c = text.at(i).unicode();
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                ++i;
            }
            switch (QChar::direction(c)) {
            case QChar::DirL:
                if (m_tail.strongAt < 0) {
                    m_tail.strongAt = index;
                    m_tail.rightToLeft = false;
                }
                if (m_tail.leftToRightAt < 0)
                    m_tail.leftToRightAt = index;
                break;
            case QChar::DirR:
            case QChar::DirAL:
                if (m_tail.strongAt < 0) {
                    m_tail.strongAt = index;
                    m_tail.rightToLeft = true;
                }
                if (m_tail.rightToLeftAt < 0)
                    m_tail.rightToLeftAt = index;
                break;
            case QChar::DirAN:
                if (m_tail.rightToLeftAt < 0)
                    m_tail.rightToLeftAt = index;
                break;
            case QChar::DirRLE:
            case QChar::DirRLO:
            case QChar::DirLRE:
            case QChar::DirLRO:
            case QChar::DirPDF:
            case QChar::DirRLI:
            case QChar::DirLRI:
            case QChar::DirFSI:
            case QChar::DirPDI:
                if (m_tail.controlAt < 0)
                    m_tail.controlAt = index;
                break;
            default:
                break;
            }
        }
        at += text.size();
    }
}

// Whether the tail may be split at all: no character of it can turn the
// direction of the text around it (a right-to-left one or a directional
// control), so no split changes how directions are resolved.
bool DocumentFiller::splittable() const
{
    return m_tail.controlAt < 0 && m_tail.rightToLeftAt < 0;
}

// Whether a text block break before the tail's character `after` (an index
// into its pieces; the break may take the place of the character before
// it) leaves the text's direction known: a letter comes before it, or none
// does so far. A text without letters (a row of signs) runs left to right,
// as it does once a letter comes that leaves it so; one that would turn it
// right to left makes the tail unsplittable, and undoes its splits.
bool DocumentFiller::canSplit(qsizetype after) const
{
    return m_tail.strongAt < after - 1;
}

namespace {

// Whether the character `at` of a text block (a line separator, or a space
// or break hint a line wrapped after) can become a text block break with nothing drawn
// changing: the character before it is no space and in its face (the line
// keeps its height, and a line counts the width of spaces at its end only at
// the end of a block), and no shaping reaches across it (shaping runs over
// a whole text block, and some fonts' contextual forms and kerning look past
// a space or a line break): code on both sides (a monospace face shapes no
// character by its neighbours), unshaped text on both sides, letters on both
// sides, or ASCII letters and digits (a long number or hash; our faces change
// none of them by its neighbours, but an x between digits, which becomes a
// multiplication sign).
bool quietBreak(const QTextBlock &block, const QString &text, qsizetype at)
{
    if (at < 1 || at + 1 >= text.size())
        return false;
    const QChar before = text.at(at - 1), after = text.at(at + 1);
    if (before.isSpace() || before.unicode() >= 0x0250)
        return false;
    const auto formatOf = [&](qsizetype i) {
        QTextCursor cursor(block);
        cursor.setPosition(int(block.position() + i + 1));
        return cursor.charFormat();
    };
    QTextCharFormat format = formatOf(at);
    // A break hint the face lacks is drawn from the face itself, told not
    // to look for it in another (see PieceList): it is in the face too.
    if (text.at(at).unicode() == 0x200B && (format.fontStyleStrategy() & QFont::NoFontMerging)) {
        const int strategy = format.fontStyleStrategy() & ~QFont::NoFontMerging;
        if (strategy == 0)
            format.clearProperty(QTextFormat::FontStyleStrategy);
        else
            format.setFontStyleStrategy(QFont::StyleStrategy(strategy));
    }
    if (formatOf(at - 1) != format)
        return false;
    const bool code = format.fontFamilies().toStringList() == QStringList{monoFamily()} && formatOf(at + 1) == format;
    const bool unshaped = (format.fontStyleStrategy() & QFont::PreferNoShaping) && formatOf(at + 1) == format;
    const auto alphanumeric = [](QChar c) {
        return c.unicode() < 0x80 && c.isLetterOrNumber() && c.toLower() != QLatin1Char('x');
    };
    return code || unshaped || (before.isLetter() && after.isLetter()) || (alphanumeric(before) && alphanumeric(after));
}

} // namespace

// Splits the tail's last text block while it is longer than a chunk, at the
// start of one of its laid-out lines before `limit` (an index into the
// pieces), so that the lines before it and after it stay as they are. The
// line's start is decided by the text before the limit: it follows a line
// separator, or the line's first word (up to the next break opportunity)
// ends before the limit. The break takes the place of the line separator (a
// split that holds at any width) or of the space or break hint the line
// wrapped after (a soft break, for this width only), where that changes
// nothing drawn (see quietBreak).
void DocumentFiller::splitTail(QTextDocument *document, qsizetype limit)
{
    // Code is cheap to lay out, and each text block of a frame costs every
    // change of the frame a little: its text blocks are longer.
    const qsizetype chunkLength = m_tail.code ? 3 * m_chunkLength : m_chunkLength;
    for (;;) {
        const qsizetype chunk = lastChunkStart();
        if (m_tail.length - chunk <= chunkLength || m_tail.length - chunk < m_tail.unsplit + chunkLength / 2)
            return;
        const QTextBlock block = document->findBlock(int(m_tail.start + chunk));
        document->documentLayout()->blockBoundingRect(block); // lays it out
        const QTextLayout *lines = block.layout();
        const QString text = block.text();
        QTextBoundaryFinder opportunities(QTextBoundaryFinder::Line, text);
        qsizetype at = -1, decidedBy = -1;
        QChar replaced;
        // The latest line start that the text before the limit decides.
        for (int i = lines->lineCount() - 1; i > 0 && at < 0; --i) {
            const qsizetype start = lines->lineAt(i).textStart();
            if (start < 2 || start >= text.size() || chunk + start >= limit)
                continue;
            const QChar before = text.at(start - 1);
            if (!quietBreak(block, text, start - 1) || !canSplit(chunk + start))
                continue;
            if (before == QChar(QChar::LineSeparator)) {
                decidedBy = chunk + start;
            } else {
                opportunities.setPosition(int(start));
                if ((before != QLatin1Char(' ') && before.unicode() != 0x200B) || !opportunities.isAtBoundary() ||
                    opportunities.toNextBoundary() < 0 || chunk + opportunities.position() >= limit)
                    continue;
                decidedBy = chunk + opportunities.position();
            }
            at = start - 1;
            replaced = before;
        }
        if (at < 0) {
            m_tail.unsplit = m_tail.length - chunk;
            return;
        }
        m_tail.unsplit = 0;
        const int position = int(block.position() + at);
        m_tail.splits.append({chunk + at, decidedBy, replaced});
        if (replaced != QChar(QChar::LineSeparator)) {
            m_softBreaks.append({position, replaced});
            m_breakWidth = document->textWidth();
        }
        m_tail.continued.setLayoutDirection(m_tail.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        QTextCursor cursor(document);
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        cursor.insertBlock(m_tail.continued, m_tail.charFormat);
    }
}

} // namespace talvo::markdown
