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
    QFont font;              // the type style's font
    QFont monoFont;          // code: monospace at the style's size minus 2
    double lineSpacing = 0;  // extra space between lines
    double blockSpacing = 8; // between blocks
    // Lay Latin text out without OpenType shaping (no kerning): about three
    // times faster, used for very long texts only.
    bool fastShaping = false;
};

// Texts longer than this many characters lay out with Style::fastShaping.
inline constexpr qsizetype longTextLength = 16000;

// Fills a document (after clearing it) with the blocks: paragraphs, headings,
// bullet and numbered rows with hanging indents, and code blocks (verbatim,
// each in a padded frame of the root frame).
void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style);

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

    Q_INVOKABLE void fill(QQuickTextDocument *document) const;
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
};

} // namespace talvo
