#include "documentfiller.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace talvo::markdown {

namespace {

// The character format of a text block's own: unshaped once shaping has
// stopped.
QTextCharFormat blockCharFormat(const FillState &state)
{
    QTextCharFormat f;
    if (state.unshaped)
        f.setFontStyleStrategy(QFont::PreferNoShaping);
    return f;
}

void insertPieces(QTextCursor &cursor, const QList<Piece> &pieces, qsizetype from = 0)
{
    qsizetype at = 0;
    for (const Piece &piece : pieces) {
        const qsizetype end = at + piece.text.size();
        if (end > from)
            cursor.insertText(piece.text.mid(std::max<qsizetype>(0, from - at)), piece.format);
        at = end;
    }
}

// The empty text block after a code block at the end: as tall as the box's
// padding below the code.
void padBlock(QTextCursor &cursor)
{
    QTextBlockFormat bf;
    bf.setLineHeight(codePadding, QTextBlockFormat::FixedHeight);
    cursor.setBlockFormat(bf);
    cursor.setBlockCharFormat({});
}

// Removes from the cursor's position to `end`. The text block the cursor is
// in keeps its formats (Qt gives an emptied block the formats of the block
// after it).
void removeTo(QTextCursor &cursor, int end)
{
    const QTextBlockFormat format = cursor.blockFormat();
    const QTextCharFormat charFormat = cursor.blockCharFormat();
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(format);
    cursor.setBlockCharFormat(charFormat);
}

bool sameStyle(const Style &a, const Style &b)
{
    return a.font == b.font && a.monoFont == b.monoFont && a.lineSpacing == b.lineSpacing &&
           a.blockSpacing == b.blockSpacing && a.shapedLength == b.shapedLength;
}

} // namespace

void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style)
{
    DocumentFiller filler;
    filler.fill(document, blocks, style);
}

DocumentFiller::DocumentFiller(qsizetype chunkLength) : m_chunkLength(chunkLength) {}

void DocumentFiller::appendBlocks(QTextCursor &cursor, FillState &state, const QList<Block> &blocks, qsizetype from,
                                  const Style &style)
{
    const QFontMetricsF metrics(style.font);
    for (qsizetype b = from; b < blocks.size(); ++b) {
        const Block &block = blocks.at(b);
        state.position = cursor.position();
        m_marks.append(state);
        // Margins of text blocks overlap: the space after a code box (below
        // its padding) is the top margin of what follows.
        const double top = state.first ? 0 : style.blockSpacing + (state.afterCode ? codePadding : 0);
        Tail tail;
        QTextBlockFormat bf;
        bf.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCharFormat charFormat = blockCharFormat(state);
        if (block.kind == Block::Kind::Code) {
            // Code: text blocks inset by the box's padding, marked as the
            // code of block `b` (codeBoxes draws a box around them); an empty
            // text block follows them.
            bf.setTopMargin(top + codePadding);
            bf.setLeftMargin(codePadding);
            bf.setRightMargin(codePadding);
            bf.setProperty(codeBlockProperty, int(b));
            charFormat = codeFormat(style);
            tail.code = true;
        } else {
            bf.setTopMargin(top);
            const QString label = labelOf(block);
            if (!label.isEmpty()) {
                // A row: the label, 8 apart, then the text; wrapped lines hang
                // under the text.
                const double indent = metrics.horizontalAdvance(label) + 8;
                bf.setLeftMargin(indent);
                bf.setTextIndent(-indent);
                bf.setTabPositions(
                    {QTextOption::Tab(0, QTextOption::LeftTab), QTextOption::Tab(indent, QTextOption::LeftTab)});
            }
        }
        if (state.inEmptyBlock) {
            cursor.setBlockFormat(bf);
            cursor.setBlockCharFormat(charFormat);
        } else {
            cursor.insertBlock(bf, charFormat);
        }
        tail.format = bf;
        tail.charFormat = cursor.blockCharFormat();
        tail.continued = tail.format;
        tail.continued.setTopMargin(0);
        tail.continued.setTextIndent(0);
        tail.continued.setLayoutDirection(Qt::LeftToRight);
        tail.start = cursor.position();
        tail.before = state;
        tail.resumeState = state;
        tail.text = block.text;
        tail.pieces = blockPieces(block, style, state);
        tail.length = lengthOf(tail.pieces);
        insertPieces(cursor, tail.pieces);
        if (tail.code)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        m_tail = std::move(tail);
        finishTail(cursor, state);
    }
    state.position = cursor.position();
    m_marks.append(state);
    if (state.afterCode)
        padBlock(cursor);
}

// Puts the cursor after the last block, where the next one begins, and
// `state` there.
void DocumentFiller::finishTail(QTextCursor &cursor, FillState &state) const
{
    state.first = false;
    cursor.movePosition(QTextCursor::End);
    state.inEmptyBlock = m_tail.code;
    state.afterCode = m_tail.code;
}

// The tail's pieces for its new code text: those before its last whole line
// when they were last made stay (code is shown line by line), the rest is
// made again. Returns where they first differ from before.
qsizetype DocumentFiller::updateCodePieces(const QString &text, const Style &style, FillState &state)
{
    const Resumed resumed = resumePieces(text, state);
    const QTextCharFormat format = codeFormat(style);
    const qsizetype lastLine = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (lastLine > m_tail.resumeAt) {
        PieceList lines(style, state);
        lines.add(shownText(text.mid(m_tail.resumeAt, lastLine - m_tail.resumeAt)), format);
        keepPieces(lines.pieces, lastLine, state, {});
    }
    PieceList rest(style, state);
    rest.add(shownText(text.mid(m_tail.resumeAt)), format);
    return endPieces(text, rest.pieces, resumed);
}

// Takes the tail's pieces back to where they are made again from (all of
// them when `text` no longer starts as the tail's text did up to there),
// and `state` to the state there.
DocumentFiller::Resumed DocumentFiller::resumePieces(const QString &text, FillState &state)
{
    if (!QStringView(text).startsWith(QStringView(m_tail.text).left(m_tail.resumeAt)))
        restartPieces();
    Resumed resumed{m_tail.pieces.mid(m_tail.resumePieces), m_tail.resumeLength, m_tail.resumePieces};
    m_tail.pieces.resize(m_tail.resumePieces);
    state = m_tail.resumeState;
    return resumed;
}

// Adds the pieces of the tail's text up to `at` for good: they are made
// again from `at` on, with `state` and `run` as they stand there.
void DocumentFiller::keepPieces(const QList<Piece> &pieces, qsizetype at, const FillState &state, RunState run)
{
    m_tail.pieces += pieces;
    m_tail.resumeAt = at;
    m_tail.resumeLength += lengthOf(pieces);
    m_tail.resumePieces = m_tail.pieces.size();
    m_tail.resumeState = state;
    m_tail.resumeRunChars = run.chars;
    m_tail.resumeRunClusters = run.clusters;
}

// Adds the pieces made again after the kept ones, for the tail's new
// `text`. Returns where the pieces first differ from before.
qsizetype DocumentFiller::endPieces(const QString &text, const QList<Piece> &rest, const Resumed &resumed)
{
    m_tail.pieces += rest;
    m_tail.length = m_tail.resumeLength + lengthOf(rest);
    m_tail.text = text;
    return resumed.keptLength + firstDifference(resumed.before, m_tail.pieces.mid(resumed.keptPieces));
}

// The tail's pieces for its new text when it is not code: those before the
// last place its inline text was cut at stay, the rest is read and made
// again. The cut moves on when the text after it grows long: to a place
// where the text before it and after it, read alone, give what the whole
// gives (see inlineCut and textClosed), so that a long paragraph that
// streams in costs each delta what its end costs. Returns where the pieces
// first differ from before.
qsizetype DocumentFiller::updateTextPieces(const Block &block, const Style &style, FillState &state)
{
    const QString &text = block.text;
    const Resumed resumed = resumePieces(text, state);
    const bool heading = block.kind == Block::Kind::Heading;
    RunState run{m_tail.resumeRunChars, m_tail.resumeRunClusters};
    // A cut that did not hold is tried again once the text grew by a chunk.
    const qsizetype cut =
        text.size() - m_tail.resumeAt > 3 * m_chunkLength && text.size() >= m_tail.cutTried + m_chunkLength
            ? inlineCut(text, m_tail.resumeAt, text.size() - m_chunkLength, longRun)
            : -1;
    if (cut > m_tail.resumeAt) {
        m_tail.cutTried = text.size();
        // The white space before the cut (which the text before it, read
        // alone, would lose at its end) is added as plain text.
        qsizetype end = cut;
        while (end > m_tail.resumeAt && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
            --end;
        const QString source = text.mid(m_tail.resumeAt, end - m_tail.resumeAt);
        const QList<Run> runs = parseInline(source);
        FillState cutState = state;
        RunState cutRun = run;
        PieceList list(style, cutState);
        if (m_tail.resumeAt == 0)
            addLabel(list, block);
        addRuns(list, runs, style, heading, &cutRun);
        if (end < cut) {
            list.add(text.mid(end, cut - end), runFormat({}, style, heading));
            cutRun = {};
        }
        // Inside a run without white space, only where its hints are
        // settled.
        if (textClosed(source, runs) && (cutRun.chars == 0 || cutRun.chars >= longRun)) {
            keepPieces(list.pieces, cut, cutState, cutRun);
            state = cutState;
            run = cutRun;
        }
    }
    PieceList rest(style, state);
    if (m_tail.resumeAt == 0)
        addLabel(rest, block);
    addRuns(rest, parseInline(text.mid(m_tail.resumeAt)), style, heading, &run);
    return endPieces(text, rest.pieces, resumed);
}

// The tail's pieces are all made again at the next update.
void DocumentFiller::restartPieces()
{
    m_tail.resumeAt = 0;
    m_tail.resumeLength = 0;
    m_tail.resumePieces = 0;
    m_tail.resumeState = m_tail.before;
    m_tail.resumeRunChars = 0;
    m_tail.resumeRunClusters = 0;
    m_tail.cutTried = 0;
}

// Fills the last block of the document again with `block`, of the same kind:
// only from where its pieces differ on, splitting what stays before that
// first (see splitTail).
FillState DocumentFiller::updateTail(QTextCursor &cursor, const Block &block, const Style &style)
{
    FillState state = m_tail.before;
    qsizetype from = 0;
    if (m_tail.code)
        from = updateCodePieces(block.text, style, state);
    else
        from = updateTextPieces(block, style, state);
    m_tail.unsplit = std::min(m_tail.unsplit, m_tail.length);
    scanDirection(from);
    // A split stays while what decided it stays (and all of the text runs
    // left to right): the text from `from` on is filled again from the first
    // split that does not.
    for (const Split &split : std::as_const(m_tail.splits)) {
        if (!splittable() || split.decidedBy >= from) {
            from = std::min(from, split.index);
            break;
        }
    }
    QTextDocument *document = cursor.document();
    if (splittable())
        splitTail(document, from);
    m_tail.splits.removeIf([&](const Split &split) { return split.index >= from; });
    const int removeFrom = int(m_tail.start + from);
    m_softBreaks.removeIf([&](const SoftBreak &at) { return at.position >= removeFrom; });
    // A code block's empty text block after it stays.
    const int end = m_tail.code ? document->lastBlock().position() - 1 : document->characterCount() - 1;
    cursor.setPosition(removeFrom);
    if (removeFrom < end)
        removeTo(cursor, end);
    insertPieces(cursor, m_tail.pieces, from);
    finishTail(cursor, state);
    return state;
}

qsizetype DocumentFiller::fill(QTextDocument *document, const QList<Block> &blocks, const Style &style)
{
    // Blocks kept from the last fill: those before the first that changed,
    // while the document is the one filled last, nothing else edited it and
    // no line was split for another width.
    qsizetype keep = 0;
    const bool ours = document == m_document && document->revision() == m_revision && sameStyle(style, m_style) &&
                      (m_softBreaks.isEmpty() || document->textWidth() == m_breakWidth);
    if (ours) {
        const qsizetype common = std::min(blocks.size(), m_blocks.size());
        while (keep < common && blocks.at(keep) == m_blocks.at(keep))
            ++keep;
        if (keep == blocks.size() && keep == m_blocks.size())
            return keep;
    }
    // A block that changed but kept its kind and label, last in the
    // document: filled again from where it changed.
    const bool inPlace = ours && keep + 1 == m_blocks.size() && keep < blocks.size() &&
                         blocks.at(keep).kind == m_blocks.at(keep).kind &&
                         blocks.at(keep).label == m_blocks.at(keep).label;
    // The first block sits in the document's first text block: start over.
    if (keep == 0 && !inPlace) {
        document->setUndoRedoEnabled(false);
        document->clear();
        m_marks.clear();
        m_softBreaks.clear();
        m_tail = {};
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    FillState state;
    qsizetype from = keep;
    if (inPlace) {
        state = updateTail(cursor, blocks.at(keep), style);
        m_marks.resize(keep + 1);
        from = keep + 1;
        if (from < blocks.size())
            m_tail = {};
    } else if (keep > 0) {
        state = m_marks.at(keep);
        m_marks.resize(keep);
        m_softBreaks.removeIf([&](const SoftBreak &at) { return at.position >= state.position; });
        m_tail = {};
        cursor.setPosition(state.position);
        removeTo(cursor, document->characterCount() - 1);
    }
    if (from < blocks.size() || !inPlace) {
        appendBlocks(cursor, state, blocks, from, style);
        scanDirection(0);
    } else {
        state.position = cursor.position();
        m_marks.append(state);
    }
    cursor.endEditBlock();
    m_document = document;
    m_revision = document->revision();
    m_style = style;
    m_blocks = blocks;
    return keep;
}

bool DocumentFiller::reflow(QTextDocument *document)
{
    if (document != m_document || m_softBreaks.isEmpty() || document->textWidth() == m_breakWidth)
        return false;
    const QList<Block> blocks = m_blocks;
    m_document = nullptr;
    fill(document, blocks, m_style);
    return true;
}

} // namespace talvo::markdown
