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
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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

// Fonts and spacing a document is built with.
struct Style {
    QFont font; // the type style's font
    QFont monoFont; // code: monospace at the style's size minus 2
    double lineSpacing = 0; // extra space between lines
    double blockSpacing = 8; // between blocks
    // Lay Latin text out without OpenType shaping (no kerning): about three
    // times faster, used for very long texts only.
    bool fastShaping = false;
};

// Texts longer than this many characters lay out with Style::fastShaping.
inline constexpr qsizetype longTextLength = 16000;
// A text item showing more characters than this draws only the blocks in its
// viewport: otherwise every change, however small, makes it draw the whole
// document again.
inline constexpr qsizetype viewportTextLength = 10000;

// Fills a document (after clearing it) with the blocks: paragraphs, headings,
// bullet and numbered rows with hanging indents, and code blocks (verbatim,
// each in a padded frame of the root frame).
void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style);

// Where a fill stands before a block: the document position it starts from
// and what the cursor stands in there.
struct FillState {
    int position = 0;
    bool first = true; // no block before it
    bool inEmptyBlock = true; // an empty text block is there to fill
    bool afterFrame = false; // the block before it is a code block
};

// Fills one document again and again as its source changes: the blocks up to
// the first one that changed stay in the document as they are laid out, and
// only the rest is removed and filled again (a streamed reply changes its
// last block). Undo is off for the document.
class DocumentFiller {
public:
    // Returns how many blocks were kept.
    qsizetype fill(QTextDocument *document, const QList<Block> &blocks, const Style &style);

private:
    QPointer<QTextDocument> m_document;
    int m_revision = -1;
    Style m_style;
    QList<Block> m_blocks;
    QList<FillState> m_marks; // one a block, and one for the end
};

// Text no line is wide enough for: a run of more than a few hundred
// characters without white space gets a zero-width break hint (U+200B) every
// few characters (between grapheme clusters), so the line breaker wraps it
// anywhere without searching the whole run for a break on every line.
QString breakLongRuns(const QString &text);
// The text less those hints (for copying).
QString withoutBreakHints(QString text);

// Where the code frames of a laid-out document sit, in document coordinates.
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
class MarkdownLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(talvo::TypeStyle typeStyle READ typeStyle WRITE setTypeStyle NOTIFY typeStyleChanged)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY blocksChanged)
    // A filled document puts each line's spacing below the line. The view
    // shares it out: half of it goes above the first line of text (the
    // document moves down by `leadingSpace`), and half of the spacing under
    // the last line is left out (`trailingSpace`). Code boxes keep their
    // edges: nothing before or after one.
    Q_PROPERTY(double leadingSpace READ leadingSpace NOTIFY blocksChanged)
    Q_PROPERTY(double trailingSpace READ trailingSpace NOTIFY blocksChanged)

public:
    explicit MarkdownLayout(QObject *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    TypeStyle typeStyle() const { return m_style; }
    void setTypeStyle(const TypeStyle &style);
    int blockCount() const { return int(m_blocks.size()); }
    const QList<markdown::Block> &blocks() const { return m_blocks; }
    double leadingSpace() const;
    double trailingSpace() const;

    // Fills the text item's document; blocks that did not change since the
    // last fill stay as they are.
    Q_INVOKABLE void fill(QQuickTextDocument *document);
    // Puts a selection's text on the clipboard, as plain text.
    Q_INVOKABLE void copyText(const QString &text) const;
    // Tells of a selection made in the text: one with break hints reaches the
    // X11 primary selection without them.
    Q_INVOKABLE void noteSelection(const QString &text) const;
    void fillDocument(QTextDocument *document) const;
    // Rectangles of the code blocks (for their rounded backgrounds).
    Q_INVOKABLE QVariantList codeBoxes(QQuickTextDocument *document) const;
    // The widest laid-out line of a text item's document.
    Q_INVOKABLE qreal idealWidth(QQuickTextDocument *document) const;
    // What a filled document shows, as plain text (no markup): the text's
    // accessible name.
    Q_INVOKABLE QString plainText(QQuickTextDocument *document) const;
    // Opens a clicked link after checking its scheme again. Returns whether it
    // was handed to the opener.
    Q_INVOKABLE bool openLink(const QString &url) const;

    markdown::Style style() const;

signals:
    void sourceChanged();
    void typeStyleChanged();
    // The blocks changed: fill the document again.
    void blocksChanged();

private:
    void rebuild();

    QString m_source;
    TypeStyle m_style = TypeStyle::body;
    QList<markdown::Block> m_blocks;
    markdown::DocumentFiller m_filler;
};

} // namespace talvo
