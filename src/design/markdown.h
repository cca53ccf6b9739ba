#pragma once

// A small line-based Markdown renderer: block structure from a handful of
// whole-line patterns, inline markup (strong, emphasis, code, strike, links)
// from md4c, links only for http, https and mailto. Nothing from the source is
// ever read as HTML: text goes into QTextDocument fragments as plain strings.

#include "theme.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QTextCursor;
class QTextDocument;
#include <QQuickTextDocument>

namespace talvo::markdown {

struct Block {
    enum class Kind { Paragraph, Heading, Bullet, Numbered, Code };
    Kind kind = Kind::Paragraph;
    QString text;
    QString label; // numbered items: the number and "."
    bool operator==(const Block &) const = default;
};

QList<Block> parseBlocks(const QString &source);

// Block parsing that goes on from the last whole line it read when the text
// grows at its end (a streamed reply): each call reads the lines after it
// only. Gives what parseBlocks gives.
class BlockParser {
public:
    QList<Block> parse(const QString &source);

private:
    struct State {
        QList<Block> blocks;
        QStringList paragraph;
        std::optional<QString> code; // inside a fence: its lines so far
        qsizetype codeLines = 0;
        void addLine(QStringView line);
        void flush();
    };
    QString m_source; // the text read last
    qsizetype m_read = 0; // its whole lines, read into m_state
    State m_state;
};

inline const QStringList allowedLinkSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
// True when `url` has one of the allowed schemes (compared in lower case).
bool isAllowedLink(const QString &url);

// One stretch of inline text with its markup.
struct Run {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    QString link; // empty: no link (or a link that was dropped)
    bool operator==(const Run &) const = default;
};

// Inline markup of one block's text. Line feeds stay line feeds; line starts
// that md4c would read as block syntax are escaped first, so only inline
// syntax is interpreted. Images show their alt text; raw HTML is text.
QList<Run> parseInline(const QString &text);

// The escaping step on its own (exposed for tests).
QString escapeBlockStarts(const QString &text);

// How many characters of a text are laid out with OpenType shaping.
inline constexpr qsizetype longTextLength = 16000;

// Fonts and spacing a document is built with.
struct Style {
    QFont font; // the type style's font
    QFont monoFont; // code: monospace at the style's size minus 2
    double lineSpacing = 0; // extra space between lines
    double blockSpacing = 8; // between blocks
    // Text past this many characters (from the first white space after them
    // on) is laid out without OpenType shaping (no kerning), about three
    // times faster: very long texts only. Counted from the start of the
    // text, so what shows does not change as a text grows.
    qsizetype shapedLength = longTextLength;
};

// A text item showing more characters than this draws only the blocks in its
// viewport: otherwise every change, however small, makes it draw the whole
// document again.
inline constexpr qsizetype viewportTextLength = 10000;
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
// Qt shapes a run of text of one format (up to a line or tab) in pieces of
// at most 4096 characters, counted from where the run begins: a text block
// split in the middle of a long run would move where those pieces end, and
// kerning with them. A fill ends every run at the first white space or
// break hint after this many characters, by turning this character
// property (which draws nothing) on or off, so that where a text block is
// split changes no piece Qt shapes.
inline constexpr qsizetype shapingRunLength = 2048;
inline constexpr int shapingRunProperty = QTextFormat::UserProperty + 2;
// Qt gives a run of text it shapes the ascent and descent of every face
// that draws a character of it, and each line that holds a part of the run
// takes them: a character the text's face lacks, drawn from a fallback face
// (a desktop's math, CJK or symbol face), would make taller every line of
// its run, those before it too, and a split of the block (which ends the
// run) would change which. A fill sets this character property on the
// characters the face lacks, so that they make runs of their own and only
// the lines that show them take the fallback face's height.
inline constexpr int fallbackFaceProperty = QTextFormat::UserProperty + 3;

// Fills a document (after clearing it) with the blocks: paragraphs, headings,
// bullet and numbered rows with hanging indents, and code blocks (verbatim,
// in text blocks inset by the box's padding, see codeBoxes).
void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style);

// Where a fill stands before a block: the document position it starts from
// and what the cursor stands in there.
struct FillState {
    int position = 0;
    bool first = true; // no block before it
    bool inEmptyBlock = true; // an empty text block is there to fill
    bool afterCode = false; // the block before it is a code block
    qsizetype shown = 0; // characters before it, as shaping counts them
    bool unshaped = false; // shaping has stopped before it
    qsizetype runLength = 0; // characters since a shaping run last ended
    bool oddRun = false; // the run it is in has shapingRunProperty set
};

// Text with the format it is drawn in.
struct Piece {
    QString text;
    QTextCharFormat format;
};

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

// Text no line is wide enough for: a run of more than a few hundred
// characters without white space gets a zero-width break hint (U+200B) every
// few characters (between grapheme clusters), so the line breaker wraps it
// anywhere without searching the whole run for a break on every line.
QString breakLongRuns(const QString &text);
// The text less those hints (for copying).
QString withoutBreakHints(QString text);

// Where the boxes of the code blocks of a laid-out document sit, in document
// coordinates: as wide as the page, their padding around the code.
QList<QRectF> codeBoxes(QTextDocument *document);

// Opens links in the browser. Tests replace it.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual bool open(const QUrl &url) = 0;
    static LinkOpener *current();
    // Null restores the desktop opener.
    static void setCurrent(LinkOpener *opener);
};

} // namespace talvo::markdown

namespace talvo {

// The C++ side of MarkdownText.qml: parses the source into blocks and fills
// the document of the view's one text item with them.
class MarkdownLayout : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(talvo::TypeStyle typeStyle READ typeStyle WRITE setTypeStyle NOTIFY typeStyleChanged)
    // The text item's document the blocks fill: filled as this object
    // completes, and again each time the blocks change. A text item clears
    // its rich text document as it completes: the layout is declared before
    // its text item, so that it completes after it (objects made together
    // complete in the reverse order), and before the positioners around
    // them, which then read the text's height as it will stay.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY blocksChanged)
    // Whether a block is code: only then are there code boxes to draw.
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY blocksChanged)
    // The rectangles of the code blocks (for their rounded backgrounds) and
    // the widest line, as the document is laid out: told again after every
    // fill and every layout.
    Q_PROPERTY(QVariantList codeBoxes READ codeBoxes NOTIFY laidOut)
    Q_PROPERTY(qreal idealWidth READ idealWidth NOTIFY laidOut)
    // A filled document puts each line's spacing below the line. The view
    // shares it out: half of it goes above the first line of text (the
    // document moves down by `leadingSpace`), and half of the spacing under
    // the last line is left out (`trailingSpace`). Code boxes keep their
    // edges: nothing before or after one.
    Q_PROPERTY(double leadingSpace READ leadingSpace NOTIFY blocksChanged)
    Q_PROPERTY(double trailingSpace READ trailingSpace NOTIFY blocksChanged)
    // What the filled document shows, as plain text (no markup): the text's
    // accessible name. A long text tells of changes to it at most a few
    // times a second.
    Q_PROPERTY(QString renderedText READ renderedText NOTIFY renderedTextChanged)

public:
    explicit MarkdownLayout(QObject *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    TypeStyle typeStyle() const { return m_style; }
    void setTypeStyle(const TypeStyle &style);
    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    int blockCount() const { return int(m_blocks.size()); }
    bool hasCode() const;
    QVariantList codeBoxes() const;
    qreal idealWidth() const;
    const QList<markdown::Block> &blocks() const { return m_blocks; }
    double leadingSpace() const;
    double trailingSpace() const;
    QString renderedText() const;

    void classBegin() override {}
    void componentComplete() override;

    // Puts the text between two positions of a text item's document on the
    // clipboard, as plain text.
    Q_INVOKABLE void copySelection(QQuickTextDocument *document, int start, int end) const;
    // Tells of a selection made in the text: one with break hints or split
    // lines reaches the X11 primary selection without them.
    Q_INVOKABLE void noteSelection(QQuickTextDocument *document, int start, int end) const;
    void fillDocument(QTextDocument *document) const;
    // Opens a clicked link after checking its scheme again. Returns whether it
    // was handed to the opener.
    Q_INVOKABLE bool openLink(const QString &url) const;

    markdown::Style style() const;
    // The document's text between two positions, as a text cursor has it,
    // less the breaks of lines split for speed.
    QString documentText(QTextDocument *document, int start, int end) const;

signals:
    void sourceChanged();
    void typeStyleChanged();
    void documentChanged();
    void blocksChanged();
    void laidOut();
    void renderedTextChanged();

private:
    void rebuild();
    // Fills the document; blocks that did not change since the last fill
    // stay as they are.
    void fill();
    // Fills the document afresh when lines were split for the width its
    // text item had before.
    void reflow();
    void documentLaidOut();
    void shown(QTextDocument *document, bool longText);
    QString shownText(QTextDocument *document) const;

    QString m_source;
    TypeStyle m_style = TypeStyle::body;
    QPointer<QQuickTextDocument> m_document;
    QList<QMetaObject::Connection> m_documentConnections;
    bool m_complete = false;
    // Inside a fill or a read of the layout: the document's layout changes
    // then are told once, by the fill, or not at all, by a read.
    mutable bool m_quiet = false;
    QList<markdown::Block> m_blocks;
    markdown::BlockParser m_parser;
    markdown::DocumentFiller m_filler;
    QPointer<QTextDocument> m_shown;
    QTimer m_renderedTextTimer;
    mutable QString m_renderedText;
    mutable bool m_renderedTextRead = false;
};

} // namespace talvo
