#pragma once

// Filling a document with Markdown blocks, again and again as a reply
// streams in. It decides which blocks stay as they are laid out, which part
// of the last block is filled again (from where its pieces first differ),
// which of its pieces are kept (a code block's before its last whole line,
// a paragraph's before the last place its inline text was cut at), and how
// a long block is split into text blocks at the start of its laid-out lines
// so that a delta lays out only the last of them (blocksplit.cpp: where a
// split changes nothing drawn). What the pieces are is markdownpieces';
// the view item, its width and its selection are markdownlayout's.

#include "markdownpieces.h"

#include <QList>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCharFormat>

class QTextCursor;
class QTextDocument;

namespace talvo::markdown {

// A block that grows longer than this many characters in a document filled
// again and again is split into text blocks of about this length (twice it
// for code), at the start of its laid-out lines: a change at its end then
// lays out only the last of them.
inline constexpr qsizetype chunkLength = 2000;

// The space between a code box's edges and its code.
inline constexpr double codePadding = 8;
// The text block property that marks a code block's text blocks (with the
// block's index).
inline constexpr int codeBlockProperty = QTextFormat::UserProperty + 1;

// Fills a document (after clearing it) with the blocks: paragraphs, headings,
// bullet and numbered rows with hanging indents, and code blocks (verbatim,
// in text blocks inset by the box's padding, see codeBoxes).
void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style);

// Fills one document again and again as its source changes: the blocks up to
// the first one that changed stay in the document as they are laid out, and
// only the rest is removed and filled again. A streamed reply changes its
// last block: that one is filled again only from where its text changed, and
// once it is long it is split into text blocks (see chunkLength) that show
// exactly what one would (the split for the current width is undone by
// reflow() when the width changes). Undo is off for the document.
class DocumentFiller {
public:
    explicit DocumentFiller(qsizetype chunkLength = markdown::chunkLength);
    // Returns how many blocks were kept.
    qsizetype fill(QTextDocument *document, const QList<Block> &blocks, const Style &style);
    // Fills the document afresh when it is wider or narrower than when a
    // line was split for its width. Returns whether it did.
    bool reflow(QTextDocument *document);
    // A text block break that splits a line: it stands for the space it
    // took the place of (not for a line break).
    struct SoftBreak {
        int position;
        QChar replaced;
    };
    const QList<SoftBreak> &softBreaks() const { return m_softBreaks; }
    QTextDocument *document() const { return m_document; }

private:
    // A text block break in the tail, in the place of a character: a line
    // separator, or the space a line wrapped after.
    struct Split {
        qsizetype index; // into the pieces
        qsizetype decidedBy; // the last character that decided where the line starts
        QChar replaced;
    };
    // The last block as it stands in the document.
    struct Tail {
        FillState before;
        int start = 0; // where its pieces begin in the document
        bool code = false;
        QList<Piece> pieces;
        qsizetype length = 0;
        QList<Split> splits;
        QTextBlockFormat format; // its first text block's
        QTextBlockFormat continued; // the text blocks it was split into
        QTextCharFormat charFormat;
        qsizetype unsplit = 0; // how long its last text block was when no split was found
        // The first character of a kind, or -1: a directional control, a
        // right-to-left character (a letter or an Arabic digit), a
        // left-to-right letter, a letter.
        qsizetype controlAt = -1;
        qsizetype rightToLeftAt = -1;
        qsizetype leftToRightAt = -1;
        qsizetype strongAt = -1;
        bool rightToLeft = false; // the first letter's direction
        // Its text, and where its pieces are made again from when it
        // grows: a code block's last whole line, the last place another
        // block's inline text was cut at (see updateTextPieces). The length
        // and the number of the pieces before it, the state there, and the
        // run without white space it stands in (characters and grapheme
        // clusters so far).
        QString text;
        qsizetype resumeAt = 0;
        qsizetype resumeLength = 0;
        qsizetype resumePieces = 0;
        FillState resumeState;
        qsizetype resumeRunChars = 0;
        qsizetype resumeRunClusters = 0;
        qsizetype cutTried = 0; // the text's length when a cut was last tried
    };

    void appendBlocks(QTextCursor &cursor, FillState &state, const QList<Block> &blocks, qsizetype from,
                      const Style &style);
    void finishTail(QTextCursor &cursor, FillState &state) const;
    FillState updateTail(QTextCursor &cursor, const Block &block, const Style &style);
    qsizetype updateCodePieces(const QString &text, const Style &style, FillState &state);
    qsizetype updateTextPieces(const Block &block, const Style &style, FillState &state);
    // The tail's pieces taken away to be made again, and what stays before
    // them.
    struct Resumed {
        QList<Piece> before;
        qsizetype keptLength = 0;
        qsizetype keptPieces = 0;
    };
    Resumed resumePieces(const QString &text, FillState &state);
    void keepPieces(const QList<Piece> &pieces, qsizetype at, const FillState &state, RunState run);
    qsizetype endPieces(const QString &text, const QList<Piece> &rest, const Resumed &resumed);
    void restartPieces();
    void splitTail(QTextDocument *document, qsizetype limit);
    void scanDirection(qsizetype from);
    bool splittable() const;
    bool canSplit(qsizetype after) const;
    qsizetype lastChunkStart() const;

    qsizetype m_chunkLength;
    QPointer<QTextDocument> m_document;
    int m_revision = -1;
    Style m_style;
    QList<Block> m_blocks;
    QList<FillState> m_marks; // one a block, and one for the end
    Tail m_tail;
    QList<SoftBreak> m_softBreaks;
    qreal m_breakWidth = -1;
};

} // namespace talvo::markdown
