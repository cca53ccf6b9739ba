#pragma once

// Parsing Markdown: what a reply's source says, as blocks and as inline
// runs. Block structure comes from a handful of whole-line patterns
// (headings, bullet and numbered rows, fenced code, paragraphs); inline
// markup (strong, emphasis, code, strike, links) from md4c, with links only
// for http, https and mailto and nothing ever read as HTML. It also decides
// where a block's inline text may be cut so that each part, read alone,
// gives what the whole gives (inlineCut, textClosed). How the runs look is
// markdownpieces'; where they go in a document is documentfiller's; the
// view item is markdownlayout.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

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

// Where the inline text of a block may be cut between `from` and `target`
// (the latest place, at most a few hundred characters before `target`), so
// that the text before the cut and the text after it, each read alone,
// give what the whole gives: -1 when there is none. The cut comes before a
// letter, a digit or a sign that starts no markup, either after a space or
// a tab, or inside a run without white space at least `longRun` characters
// long already (whether its break hints are settled there is the caller's
// to check), never inside a character reference. Whether the text before
// it leaves any markup open is for textClosed to say.
qsizetype inlineCut(const QString &text, qsizetype from, qsizetype target, qsizetype longRun);

// Whether the inline text `source`, read alone into `runs`, leaves nothing
// open that text after it could close: no backtick or bracket left as it was
// written, no autolink begun, and no run of emphasis or strike-through
// characters left that could open one (one before white space cannot, nor
// an underscore inside a word). And no carriage return: md4c ends a line
// there, and the line after it may open a block (a fence) that text after
// the cut would close.
bool textClosed(const QString &source, const QList<Run> &runs);

} // namespace talvo::markdown
