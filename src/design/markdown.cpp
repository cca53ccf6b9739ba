#include "markdown.h"

#include "fonts.h"
#include "text.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <md4c.h>

#include <algorithm>
#include <cstring>

namespace talvo::markdown {

namespace {

const QRegularExpression &headingPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("#{1,6}\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &bulletPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[-*+]\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &numberedPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3})[.)]\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

QList<Block> parseBlocks(const QString &source)
{
    QList<Block> blocks;
    QStringList paragraph;
    std::optional<QStringList> code;
    const auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        blocks.append({Block::Kind::Paragraph, paragraph.join(QLatin1Char('\n')), {}});
        paragraph.clear();
    };
    const QList<QStringView> lines = QStringView(source).split(QLatin1Char('\n'));
    for (QStringView lineView : lines) {
        // A CRLF source: the carriage return belongs to the line ending.
        if (lineView.endsWith(QLatin1Char('\r')))
            lineView.chop(1);
        const QString line = lineView.toString();
        const QString trimmed = text::trimmedSpacesAndTabs(line);
        if (trimmed.startsWith(QLatin1String("```"))) {
            if (!code) {
                flush();
                code = QStringList();
            } else {
                blocks.append({Block::Kind::Code, code->join(QLatin1Char('\n')), {}});
                code.reset();
            }
            continue;
        }
        if (code) {
            code->append(line);
            continue;
        }
        if (trimmed.isEmpty()) {
            flush();
            continue;
        }
        QRegularExpressionMatch m = headingPattern().match(trimmed);
        if (m.hasMatch()) {
            flush();
            blocks.append({Block::Kind::Heading, m.captured(1), {}});
            continue;
        }
        m = bulletPattern().match(trimmed);
        if (m.hasMatch()) {
            flush();
            blocks.append({Block::Kind::Bullet, m.captured(1), {}});
            continue;
        }
        m = numberedPattern().match(trimmed);
        if (m.hasMatch()) {
            flush();
            blocks.append({Block::Kind::Numbered, m.captured(2), m.captured(1) + QLatin1Char('.')});
            continue;
        }
        paragraph.append(trimmed);
    }
    if (code)
        blocks.append({Block::Kind::Code, code->join(QLatin1Char('\n')), {}});
    flush();
    return blocks;
}

bool isAllowedLink(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!parsed.isValid())
        return false;
    return allowedLinkSchemes.contains(parsed.scheme().toLower());
}

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Whether position `i` of `line` is followed by a blank or the end.
bool blankOrEnd(const QString &line, qsizetype i)
{
    return i >= line.size() || isBlank(line.at(i));
}

QString escapeLine(const QString &line)
{
    qsizetype start = 0;
    while (start < line.size() && isBlank(line.at(start)))
        ++start;
    if (start >= line.size())
        return line;
    const QChar c = line.at(start);
    const auto escapeAt = [&](qsizetype at) {
        QString out = line;
        out.insert(at, QLatin1Char('\\'));
        return out;
    };
    // ATX heading, block quote, list bullets.
    if (c == QLatin1Char('#')) {
        qsizetype i = start;
        while (i < line.size() && line.at(i) == QLatin1Char('#'))
            ++i;
        if (i - start <= 6 && blankOrEnd(line, i))
            return escapeAt(start);
    }
    if (c == QLatin1Char('>'))
        return escapeAt(start);
    if ((c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('*')) && blankOrEnd(line, start + 1))
        return escapeAt(start);
    // Ordered list: up to nine digits then '.' or ')'.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        qsizetype i = start;
        while (i < line.size() && line.at(i) >= QLatin1Char('0') && line.at(i) <= QLatin1Char('9'))
            ++i;
        if (i - start <= 9 && i < line.size() && (line.at(i) == QLatin1Char('.') || line.at(i) == QLatin1Char(')')) &&
            blankOrEnd(line, i + 1))
            return escapeAt(i);
    }
    // Setext underlines and thematic breaks: only - = * _ and blanks.
    if (c == QLatin1Char('-') || c == QLatin1Char('=') || c == QLatin1Char('*') || c == QLatin1Char('_')) {
        bool only = true;
        for (qsizetype i = start; i < line.size() && only; ++i) {
            const QChar d = line.at(i);
            only = d == QLatin1Char('-') || d == QLatin1Char('=') || d == QLatin1Char('*') || d == QLatin1Char('_') ||
                   isBlank(d);
        }
        if (only)
            return escapeAt(start);
    }
    // Fences.
    if (line.mid(start, 3) == QLatin1String("```") || line.mid(start, 3) == QLatin1String("~~~"))
        return escapeAt(start);
    // Link reference definitions: [label]: ...
    if (c == QLatin1Char('[')) {
        const qsizetype close = line.indexOf(QLatin1Char(']'), start + 1);
        if (close > start && close + 1 < line.size() && line.at(close + 1) == QLatin1Char(':'))
            return escapeAt(start);
    }
    return line;
}

struct NamedEntity {
    const char *name;
    const char32_t *text;
};

const NamedEntity namedEntities[] = {
#include "htmlentities.inc"
};

QString decodeEntity(const QString &entity)
{
    // entity is "&...;"
    const QString body = entity.mid(1, entity.size() - 2);
    if (body.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        uint code = 0;
        if (body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X')))
            code = body.mid(2).toUInt(&ok, 16);
        else
            code = body.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar::ReplacementCharacter);
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    const QByteArray name = body.toLatin1();
    const auto *begin = std::begin(namedEntities), *end = std::end(namedEntities);
    const auto *hit = std::lower_bound(begin, end, name, [](const NamedEntity &e, const QByteArray &n) {
        return std::strcmp(e.name, n.constData()) < 0;
    });
    // An unknown name is not a reference: the text stays as it is.
    if (hit == end || name != hit->name)
        return entity;
    return QString::fromUcs4(hit->text);
}

QString attributeText(const MD_ATTRIBUTE &attr)
{
    QString out;
    for (int i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        const MD_OFFSET from = attr.substr_offsets[i];
        const MD_OFFSET to = attr.substr_offsets[i + 1];
        const QString part = QString::fromUtf8(attr.text + from, to - from);
        switch (attr.substr_types[i]) {
        case MD_TEXT_ENTITY:
            out += decodeEntity(part);
            break;
        case MD_TEXT_NULLCHAR:
            out += QChar(QChar::ReplacementCharacter);
            break;
        default:
            out += part;
            break;
        }
    }
    return out;
}

struct InlineParser {
    QList<Run> runs;
    int strong = 0;
    int emphasis = 0;
    int code = 0;
    int strike = 0;
    QStringList links; // stack; empty entries are dropped links

    void add(const QString &text)
    {
        if (text.isEmpty())
            return;
        Run r;
        r.strong = strong > 0;
        r.emphasis = emphasis > 0;
        r.code = code > 0;
        r.strike = strike > 0;
        r.link = links.isEmpty() ? QString() : links.last();
        if (!runs.isEmpty()) {
            Run &last = runs.last();
            if (last.strong == r.strong && last.emphasis == r.emphasis && last.code == r.code &&
                last.strike == r.strike && last.link == r.link) {
                last.text += text;
                return;
            }
        }
        r.text = text;
        runs.append(r);
    }

    static int enterBlock(MD_BLOCKTYPE type, void *, void *user)
    {
        auto *self = static_cast<InlineParser *>(user);
        // Only one paragraph is expected; anything else is joined by a line break.
        if (type != MD_BLOCK_DOC && !self->runs.isEmpty() && !self->runs.last().text.endsWith(QLatin1Char('\n')))
            self->add(QStringLiteral("\n"));
        return 0;
    }
    static int leaveBlock(MD_BLOCKTYPE, void *, void *) { return 0; }

    static int enterSpan(MD_SPANTYPE type, void *detail, void *user)
    {
        auto *self = static_cast<InlineParser *>(user);
        switch (type) {
        case MD_SPAN_EM:
            ++self->emphasis;
            break;
        case MD_SPAN_STRONG:
            ++self->strong;
            break;
        case MD_SPAN_CODE:
            ++self->code;
            break;
        case MD_SPAN_DEL:
            ++self->strike;
            break;
        case MD_SPAN_A: {
            const QString href = attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
            self->links.append(isAllowedLink(href) ? href.trimmed() : QString());
            break;
        }
        default: // images show their alt text, which arrives as text
            break;
        }
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE type, void *, void *user)
    {
        auto *self = static_cast<InlineParser *>(user);
        switch (type) {
        case MD_SPAN_EM:
            --self->emphasis;
            break;
        case MD_SPAN_STRONG:
            --self->strong;
            break;
        case MD_SPAN_CODE:
            --self->code;
            break;
        case MD_SPAN_DEL:
            --self->strike;
            break;
        case MD_SPAN_A:
            if (!self->links.isEmpty())
                self->links.removeLast();
            break;
        default:
            break;
        }
        return 0;
    }

    static int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *user)
    {
        auto *self = static_cast<InlineParser *>(user);
        switch (type) {
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            self->add(QStringLiteral("\n"));
            break;
        case MD_TEXT_NULLCHAR:
            self->add(QString(QChar::ReplacementCharacter));
            break;
        case MD_TEXT_ENTITY:
            self->add(decodeEntity(QString::fromUtf8(text, size)));
            break;
        default: // normal, code, and raw HTML (which is plain text here)
            self->add(QString::fromUtf8(text, size));
            break;
        }
        return 0;
    }
};

} // namespace

QString escapeBlockStarts(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = escapeLine(line);
    return lines.join(QLatin1Char('\n'));
}

QList<Run> parseInline(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = escapeBlockStarts(text).toUtf8();
    InlineParser p;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = &InlineParser::enterBlock;
    parser.leave_block = &InlineParser::leaveBlock;
    parser.enter_span = &InlineParser::enterSpan;
    parser.leave_span = &InlineParser::leaveSpan;
    parser.text = &InlineParser::onText;
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &p) != 0) {
        Run plain;
        plain.text = text;
        return {plain};
    }
    // A text made only of markup with nothing to show (an image without alt
    // text, a link without a title) shows nothing, not its markup.
    return p.runs;
}

QString breakLongRuns(const QString &text)
{
    // Runs shorter than this wrap as Qt wraps them (a word that fits moves
    // to the next line whole); no line is this wide.
    constexpr qsizetype longRun = 200;
    // Break opportunities every this many characters inside a long run: the
    // line breaker then never looks further ahead than this.
    constexpr int step = 8;
    qsizetype runStart = -1;
    qsizetype i = 0;
    QString out;
    const auto flushRun = [&](qsizetype end) {
        if (runStart < 0)
            return;
        if (end - runStart < longRun) {
            if (!out.isNull())
                out += QStringView(text).mid(runStart, end - runStart);
            runStart = -1;
            return;
        }
        if (out.isNull()) {
            out.reserve(text.size() + text.size() / step + 1);
            out += QStringView(text).left(runStart);
        }
        const QStringView run = QStringView(text).mid(runStart, end - runStart);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run.data(), int(run.size()));
        qsizetype from = 0;
        int count = 0;
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            if (++count % step == 0 && at < run.size()) {
                out += run.mid(from, at - from);
                out += QChar(0x200B);
                from = at;
            }
        }
        out += run.mid(from);
        runStart = -1;
    };
    for (; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            flushRun(i);
            if (!out.isNull())
                out += text.at(i);
        } else if (runStart < 0) {
            runStart = i;
        }
    }
    flushRun(i);
    return out.isNull() ? text : out;
}

QString withoutBreakHints(QString text)
{
    text.remove(QChar(0x200B));
    return text;
}

namespace {

QString withLineSeparators(QString s)
{
    s = breakLongRuns(s);
    s.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    return s;
}

QTextCharFormat baseFormat(const Style &style)
{
    QTextCharFormat f;
    if (style.fastShaping)
        f.setFontStyleStrategy(QFont::PreferNoShaping);
    return f;
}

void insertRuns(QTextCursor &cursor, const QList<Run> &runs, const Style &style, bool heading)
{
    for (const Run &run : runs) {
        QTextCharFormat f = baseFormat(style);
        if (run.code) {
            f.setFont(style.monoFont, QTextCharFormat::FontPropertiesAll);
            if (style.fastShaping)
                f.setFontStyleStrategy(QFont::PreferNoShaping);
        } else {
            if (run.strong || heading)
                f.setFontWeight(QFont::Medium);
            if (run.emphasis)
                f.setFontItalic(true);
        }
        if (run.strike)
            f.setFontStrikeOut(true);
        if (!run.link.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(run.link);
            f.setFontUnderline(true);
        }
        cursor.insertText(withLineSeparators(run.text), f);
    }
}

} // namespace

namespace {

// An empty block that must take no room: the one before a code frame at the
// start and the one QTextDocument keeps after a frame at the end.
void collapseBlock(QTextCursor &cursor)
{
    QTextBlockFormat bf;
    bf.setLineHeight(0, QTextBlockFormat::FixedHeight);
    bf.setTopMargin(0);
    bf.setBottomMargin(0);
    cursor.setBlockFormat(bf);
    QTextCharFormat cf;
    cf.setFontPointSize(1);
    cursor.setBlockCharFormat(cf);
}

} // namespace

namespace {

// Appends `blocks` from `from` on at the cursor, which stands where `state`
// says. Records, for each appended block and for the end, where its content
// begins and the state before it.
void appendBlocks(QTextCursor &cursor, FillState &state, const QList<Block> &blocks, qsizetype from, const Style &style,
                  QList<FillState> *marks)
{
    const QFontMetricsF metrics(style.font);
    for (qsizetype b = from; b < blocks.size(); ++b) {
        const Block &block = blocks.at(b);
        if (marks) {
            state.position = cursor.position();
            marks->append(state);
        }
        const double top = state.first ? 0 : style.blockSpacing;
        if (block.kind == Block::Kind::Code) {
            if (state.inEmptyBlock)
                collapseBlock(cursor);
            QTextFrameFormat ff;
            ff.setBorder(0);
            ff.setPadding(8);
            ff.setMargin(0);
            ff.setTopMargin(top);
            QTextFrame *frame = cursor.insertFrame(ff);
            QTextBlockFormat bf;
            bf.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
            cursor.setBlockFormat(bf);
            QTextCharFormat f;
            f.setFont(style.monoFont, QTextCharFormat::FontPropertiesAll);
            if (style.fastShaping)
                f.setFontStyleStrategy(QFont::PreferNoShaping);
            cursor.insertText(withLineSeparators(block.text), f);
            cursor.setPosition(frame->lastPosition());
            cursor.movePosition(QTextCursor::NextBlock);
            state.inEmptyBlock = true;
            state.afterFrame = true;
            state.first = false;
            continue;
        }
        QTextBlockFormat bf;
        bf.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        bf.setTopMargin(top);
        QString label;
        if (block.kind == Block::Kind::Bullet)
            label = QStringLiteral("\u2022");
        else if (block.kind == Block::Kind::Numbered)
            label = block.label;
        if (!label.isEmpty()) {
            // A row: the label, 8 apart, then the text; wrapped lines hang
            // under the text.
            const double indent = metrics.horizontalAdvance(label) + 8;
            bf.setLeftMargin(indent);
            bf.setTextIndent(-indent);
            bf.setTabPositions(
                {QTextOption::Tab(0, QTextOption::LeftTab), QTextOption::Tab(indent, QTextOption::LeftTab)});
        }
        if (state.inEmptyBlock) {
            cursor.setBlockFormat(bf);
            cursor.setBlockCharFormat(baseFormat(style));
        } else {
            cursor.insertBlock(bf, baseFormat(style));
        }
        state.inEmptyBlock = false;
        state.afterFrame = false;
        state.first = false;
        switch (block.kind) {
        case Block::Kind::Paragraph:
            insertRuns(cursor, parseInline(block.text), style, false);
            break;
        case Block::Kind::Heading:
            insertRuns(cursor, parseInline(block.text), style, true);
            break;
        case Block::Kind::Bullet:
        case Block::Kind::Numbered:
            cursor.insertText(label + QLatin1Char('\t'), baseFormat(style));
            insertRuns(cursor, parseInline(block.text), style, false);
            break;
        case Block::Kind::Code:
            break;
        }
    }
    if (marks) {
        state.position = cursor.position();
        marks->append(state);
    }
    if (state.afterFrame)
        collapseBlock(cursor);
}

bool sameStyle(const Style &a, const Style &b)
{
    return a.font == b.font && a.monoFont == b.monoFont && a.lineSpacing == b.lineSpacing &&
           a.blockSpacing == b.blockSpacing && a.fastShaping == b.fastShaping;
}

} // namespace

void fillDocument(QTextDocument *document, const QList<Block> &blocks, const Style &style)
{
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    FillState state;
    appendBlocks(cursor, state, blocks, 0, style, nullptr);
    cursor.endEditBlock();
}

qsizetype DocumentFiller::fill(QTextDocument *document, const QList<Block> &blocks, const Style &style)
{
    // Blocks kept from the last fill: those before the first that changed,
    // while the document is the one filled last and nothing else edited it.
    qsizetype keep = 0;
    if (document == m_document && document->revision() == m_revision && sameStyle(style, m_style)) {
        const qsizetype common = std::min(blocks.size(), m_blocks.size());
        while (keep < common && blocks.at(keep) == m_blocks.at(keep))
            ++keep;
        if (keep == blocks.size() && keep == m_blocks.size())
            return keep;
    }
    // The first block sits in the document's first text block: start over.
    if (keep == 0) {
        document->setUndoRedoEnabled(false);
        document->clear();
        m_marks.clear();
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    FillState state;
    if (keep > 0) {
        state = m_marks.at(keep);
        m_marks.resize(keep);
        cursor.setPosition(state.position);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    appendBlocks(cursor, state, blocks, keep, style, &m_marks);
    cursor.endEditBlock();
    m_document = document;
    m_revision = document->revision();
    m_style = style;
    m_blocks = blocks;
    return keep;
}

QList<QRectF> codeBoxes(QTextDocument *document)
{
    QList<QRectF> out;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextFrame *frame : document->rootFrame()->childFrames())
        out.append(layout->frameBoundingRect(frame));
    return out;
}

namespace {

class DesktopLinkOpener : public LinkOpener {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

LinkOpener *g_opener = nullptr;

} // namespace

LinkOpener *LinkOpener::current()
{
    if (g_opener)
        return g_opener;
    static DesktopLinkOpener desktop;
    return &desktop;
}

void LinkOpener::setCurrent(LinkOpener *opener)
{
    g_opener = opener;
}

} // namespace talvo::markdown

namespace talvo {

MarkdownLayout::MarkdownLayout(QObject *parent) : QObject(parent) {}

void MarkdownLayout::setSource(const QString &source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
    rebuild();
}

void MarkdownLayout::setTypeStyle(const TypeStyle &style)
{
    if (m_style == style)
        return;
    m_style = style;
    emit typeStyleChanged();
    rebuild();
}

void MarkdownLayout::rebuild()
{
    m_blocks = markdown::parseBlocks(m_source);
    emit blocksChanged();
}

double MarkdownLayout::leadingSpace() const
{
    if (m_blocks.isEmpty() || m_blocks.constFirst().kind == markdown::Block::Kind::Code)
        return 0;
    return m_style.lineSpacing() / 2;
}

double MarkdownLayout::trailingSpace() const
{
    if (m_blocks.isEmpty() || m_blocks.constLast().kind == markdown::Block::Kind::Code)
        return 0;
    return m_style.lineSpacing() / 2;
}

markdown::Style MarkdownLayout::style() const
{
    markdown::Style s;
    s.font = m_style.font();
    s.monoFont = QFont(monoFamily());
    s.monoFont.setPixelSize(qMax(1, qRound(m_style.size - 2)));
    s.monoFont.setWeight(QFont::Normal);
    s.monoFont.setItalic(false);
    s.lineSpacing = m_style.lineSpacing();
    s.fastShaping = m_source.size() > markdown::longTextLength;
    return s;
}

void MarkdownLayout::fill(QQuickTextDocument *document)
{
    if (!document)
        return;
    QTextDocument *text = document->textDocument();
    m_filler.fill(text, m_blocks, style());
    // The text item owns its document's wrapper.
    if (auto *item = qobject_cast<QQuickItem *>(document->parent()))
        item->setFlag(QQuickItem::ItemObservesViewport, text->characterCount() > markdown::viewportTextLength);
}

namespace {

// A selection's text as the clipboard gets it: line, paragraph and frame
// separators as line feeds, and without the break hints of long words.
QString plainSelection(QString text)
{
    text = markdown::withoutBreakHints(std::move(text));
    for (const char16_t separator : {u'\u2028', u'\u2029', u'\ufdd0', u'\ufdd1'})
        text.replace(QChar(separator), QLatin1Char('\n'));
    text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    return text;
}

// The last selection made in a Markdown text that holds break hints.
QString g_hintedSelection;

// A selection made with the mouse goes to the X11 primary selection as the
// text item has it, break hints included: when it is the one a Markdown text
// just made, it is put there again without them.
void watchPrimarySelection()
{
    static bool watching = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (watching || !clipboard || !clipboard->supportsSelection())
        return;
    watching = true;
    QObject::connect(clipboard, &QClipboard::selectionChanged, clipboard, [clipboard] {
        if (g_hintedSelection.isEmpty() || !clipboard->ownsSelection())
            return;
        const QString text = clipboard->text(QClipboard::Selection);
        if (!text.contains(QChar(0x200B)))
            return;
        const QString plain = plainSelection(text);
        if (plain != g_hintedSelection)
            return;
        g_hintedSelection.clear();
        clipboard->setText(plain, QClipboard::Selection);
    });
}

} // namespace

void MarkdownLayout::copyText(const QString &text) const
{
    // The selection's own text, less the break hints of long words.
    QGuiApplication::clipboard()->setText(plainSelection(text));
}

void MarkdownLayout::noteSelection(const QString &text) const
{
    if (!text.contains(QChar(0x200B)))
        return;
    watchPrimarySelection();
    g_hintedSelection = plainSelection(text);
}

void MarkdownLayout::fillDocument(QTextDocument *document) const
{
    if (document)
        markdown::fillDocument(document, m_blocks, style());
}

QVariantList MarkdownLayout::codeBoxes(QQuickTextDocument *document) const
{
    QVariantList out;
    if (!document)
        return out;
    for (const QRectF &r : markdown::codeBoxes(document->textDocument()))
        out.append(r);
    return out;
}

qreal MarkdownLayout::idealWidth(QQuickTextDocument *document) const
{
    return document ? document->textDocument()->idealWidth() : 0;
}

QString MarkdownLayout::plainText(QQuickTextDocument *document) const
{
    if (!document)
        return {};
    QString text = markdown::withoutBreakHints(document->textDocument()->toPlainText());
    // A bullet's or a number's tab reads as a space; code boxes leave empty
    // lines behind.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    text.replace(blankLines, QStringLiteral("\n"));
    return text.trimmed();
}

bool MarkdownLayout::openLink(const QString &url) const
{
    if (!markdown::isAllowedLink(url))
        return false;
    return markdown::LinkOpener::current()->open(QUrl(url.trimmed(), QUrl::TolerantMode));
}

} // namespace talvo
