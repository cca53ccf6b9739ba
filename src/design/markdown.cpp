#include "markdown.h"

#include "emoji.h"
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
#include <QRawFont>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <md4c.h>

#include <algorithm>
#include <bitset>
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

void BlockParser::State::flush()
{
    if (paragraph.isEmpty())
        return;
    blocks.append({Block::Kind::Paragraph, paragraph.join(QLatin1Char('\n')), {}});
    paragraph.clear();
}

void BlockParser::State::addLine(QStringView lineView)
{
    // A CRLF source: the carriage return belongs to the line ending.
    if (lineView.endsWith(QLatin1Char('\r')))
        lineView.chop(1);
    const QString line = lineView.toString();
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    if (trimmed.startsWith(QLatin1String("```"))) {
        if (!code) {
            flush();
            code = QString();
            codeLines = 0;
        } else {
            blocks.append({Block::Kind::Code, *code, {}});
            code.reset();
        }
        return;
    }
    if (code) {
        if (codeLines++ > 0)
            code->append(QLatin1Char('\n'));
        code->append(line);
        return;
    }
    if (trimmed.isEmpty()) {
        flush();
        return;
    }
    // A pattern is tried only on a line that starts as it does: a match
    // reads the whole line (its UTF-16 is checked first), and the last line
    // of a streamed paragraph is read again on every delta.
    const QChar first = trimmed.front();
    const auto match = [&](const QRegularExpression &pattern, bool startsAsItCould) {
        return startsAsItCould ? pattern.match(trimmed) : QRegularExpressionMatch();
    };
    QRegularExpressionMatch m = match(headingPattern(), first == QLatin1Char('#'));
    if (m.hasMatch()) {
        flush();
        blocks.append({Block::Kind::Heading, m.captured(1), {}});
        return;
    }
    m = match(bulletPattern(), first == QLatin1Char('-') || first == QLatin1Char('*') || first == QLatin1Char('+'));
    if (m.hasMatch()) {
        flush();
        blocks.append({Block::Kind::Bullet, m.captured(1), {}});
        return;
    }
    m = match(numberedPattern(), first >= QLatin1Char('0') && first <= QLatin1Char('9'));
    if (m.hasMatch()) {
        flush();
        blocks.append({Block::Kind::Numbered, m.captured(2), m.captured(1) + QLatin1Char('.')});
        return;
    }
    paragraph.append(trimmed);
}

QList<Block> BlockParser::parse(const QString &source)
{
    if (m_read > source.size() || QStringView(source).left(m_read) != QStringView(m_source).left(m_read)) {
        m_state = {};
        m_read = 0;
    }
    qsizetype at = m_read;
    for (qsizetype end = source.indexOf(QLatin1Char('\n'), at); end >= 0; end = source.indexOf(QLatin1Char('\n'), at)) {
        m_state.addLine(QStringView(source).mid(at, end - at));
        at = end + 1;
    }
    m_read = at;
    m_source = source;
    // The last line (empty after a final line feed) ends the source.
    State last = m_state;
    last.addLine(QStringView(source).mid(at));
    if (last.code)
        last.blocks.append({Block::Kind::Code, *last.code, {}});
    last.flush();
    return last.blocks;
}

QList<Block> parseBlocks(const QString &source)
{
    return BlockParser().parse(source);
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

namespace {

// Runs shorter than this wrap as Qt wraps them (a word that fits moves to the
// next line whole); no line is this wide.
constexpr qsizetype longRun = 200;
// Break opportunities every this many grapheme clusters inside a long run:
// the line breaker then never looks further ahead than this.
constexpr qsizetype hintStep = 8;

// The run without white space that a text ends in, for a text that goes on
// with it: its characters and grapheme clusters so far.
struct RunState {
    qsizetype chars = 0;
    qsizetype clusters = 0;
};

// breakLongRuns for a text that goes on with the run of `state` (a run at
// least longRun characters long) and leaves it holding the run it ends in.
QString breakLongRuns(const QString &text, RunState *state)
{
    const RunState before = state ? *state : RunState{};
    if (state)
        *state = {};
    qsizetype runStart = -1;
    QString out;
    const auto flushRun = [&](qsizetype end) {
        if (runStart < 0)
            return;
        const RunState carried = runStart == 0 ? before : RunState{};
        const QStringView run = QStringView(text).mid(runStart, end - runStart);
        // Below the combining marks (and with no line break in a run) every
        // character is a grapheme cluster of its own: a hash, a number, an
        // address or Base64 need no search for cluster boundaries.
        const bool plain = std::all_of(run.begin(), run.end(), [](QChar c) { return c.unicode() < 0x0300; });
        const bool hinted = carried.chars + run.size() >= longRun;
        const bool last = end == text.size() && state;
        if (!hinted && !last) {
            if (!out.isNull())
                out += run;
            runStart = -1;
            return;
        }
        if (hinted && out.isNull()) {
            out.reserve(text.size() + text.size() / hintStep + 1);
            out += QStringView(text).left(runStart);
        }
        qsizetype from = 0;
        // The boundary `at` of the run, after `clusters` of its clusters.
        const auto boundary = [&](qsizetype at, qsizetype clusters) {
            if (!hinted || clusters == 0 || clusters % hintStep != 0 || at >= run.size())
                return;
            out += run.mid(from, at - from);
            out += QChar(0x200B);
            from = at;
        };
        qsizetype clusters = carried.clusters;
        if (plain) {
            if (hinted) {
                for (qsizetype at = (hintStep - clusters % hintStep) % hintStep; at < run.size(); at += hintStep)
                    boundary(at, clusters + at);
            }
            clusters += run.size();
        } else {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run.data(), int(run.size()));
            boundary(0, clusters);
            for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary())
                boundary(at, ++clusters);
        }
        if (!out.isNull())
            out += run.mid(from);
        if (last)
            *state = {carried.chars + run.size(), clusters};
        runStart = -1;
    };
    qsizetype i = 0;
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

} // namespace

QString breakLongRuns(const QString &text)
{
    return breakLongRuns(text, nullptr);
}

QString withoutBreakHints(QString text)
{
    text.remove(QChar(0x200B));
    return text;
}

namespace {

// A block's text as the document takes it: break hints in runs too long for
// a line, and line breaks as line separators. A text cursor would make a new
// text block of a carriage return, a paragraph separator or a frame marker:
// the first two show as line breaks, the markers as replacement characters.
QString shownText(const QString &text, RunState *run = nullptr)
{
    QString s = breakLongRuns(text, run);
    for (QChar &c : s) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case QChar::ParagraphSeparator:
            c = QChar(QChar::LineSeparator);
            break;
        case 0xFDD0: // the text document's frame markers
        case 0xFDD1:
            c = QChar(QChar::ReplacementCharacter);
            break;
        default:
            break;
        }
    }
    return s;
}

// Which characters a face has; Qt draws the others from fallback faces.
class FaceCharacters {
public:
    explicit FaceCharacters(const QFont &font) : m_face(QRawFont::fromFont(font)) {}

    bool has(char32_t c)
    {
        if (c >= m_latin.size())
            return m_face.supportsCharacter(c);
        if (!m_latinRead.test(c)) {
            m_latinRead.set(c);
            m_latin.set(c, m_face.supportsCharacter(c));
        }
        return m_latin.test(c);
    }

private:
    QRawFont m_face;
    std::bitset<256> m_latin;
    std::bitset<256> m_latinRead;
};

// Builds the pieces one block puts in the document. Shaping stops at the
// first white space or break hint at or after the style's `shapedLength`th
// character of the text (counted over every block, hints left out), so a character
// is shaped or not by what comes before it only; shaping runs end every
// shapingRunLength characters or so (see there), counted the same way;
// emoji presentation sequences get the colour emoji face; characters the
// face lacks get fallbackFaceProperty, but for a break hint, which the face
// draws as nothing when told not to look for it in another.
class PieceList {
public:
    PieceList(const Style &style, FillState &state) : m_style(style), m_state(state) {}

    void add(const QString &text, const QTextCharFormat &format)
    {
        qsizetype unshapedFrom = m_state.unshaped ? 0 : text.size();
        const bool oddAtStart = m_state.oddRun;
        QList<qsizetype> runStarts; // where a shaping run begins in `text`
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            const bool hint = c.unicode() == 0x200B;
            if (!m_state.unshaped && m_state.shown >= m_style.shapedLength && (c.isSpace() || hint)) {
                m_state.unshaped = true;
                unshapedFrom = i;
            }
            if (!m_state.unshaped && !hint)
                ++m_state.shown;
            if (c == QChar(QChar::LineSeparator) || c == QLatin1Char('\t')) {
                m_state.runLength = 0;
            } else if (m_state.runLength >= shapingRunLength && (c.isSpace() || hint)) {
                runStarts.append(i);
                m_state.oddRun = !m_state.oddRun;
                m_state.runLength = 0;
            } else {
                ++m_state.runLength;
            }
        }
        const QList<EmojiSequence> emoji = emojiSequences(text);
        const Lacking lacking = lackingOf(text, format, emoji);
        QList<qsizetype> cuts{0, unshapedFrom, text.size()};
        cuts += runStarts;
        for (const EmojiSequence &sequence : emoji)
            cuts << sequence.start << sequence.end;
        for (const auto &[start, end] : lacking.fallback)
            cuts << start << end;
        for (const qsizetype hint : lacking.hints)
            cuts << hint << hint + 1;
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        auto fallback = lacking.fallback.cbegin();
        auto hint = lacking.hints.cbegin();
        for (qsizetype c = 0; c + 1 < cuts.size(); ++c) {
            const qsizetype from = cuts.at(c), to = cuts.at(c + 1);
            if (from >= text.size())
                break;
            QTextCharFormat f = format;
            const auto runsBefore = std::upper_bound(runStarts.cbegin(), runStarts.cend(), from) - runStarts.cbegin();
            if (oddAtStart != (runsBefore % 2 == 1))
                f.setProperty(shapingRunProperty, true);
            const auto sequence = std::find_if(emoji.begin(), emoji.end(),
                                               [&](const EmojiSequence &e) { return e.start <= from && from < e.end; });
            if (sequence != emoji.end()) {
                QStringList families = f.hasProperty(QTextFormat::FontFamilies) ? f.fontFamilies().toStringList()
                                                                                : m_style.font.families();
                families.prepend(emojiFamily());
                f.setFontFamilies(families);
            }
            while (fallback != lacking.fallback.cend() && fallback->second <= from)
                ++fallback;
            if (fallback != lacking.fallback.cend() && fallback->first <= from)
                f.setProperty(fallbackFaceProperty, true);
            while (hint != lacking.hints.cend() && *hint < from)
                ++hint;
            int strategy = 0;
            if (from >= unshapedFrom)
                strategy = QFont::PreferNoShaping;
            // The colour emoji face has no presentation selector: with
            // fallback, another face draws it and the sequence falls apart
            // ("❤️‍🔥" as two pictures, a keycap without its digit).
            else if (sequence != emoji.end() && sequence->whole)
                strategy = QFont::NoFontMerging;
            if (hint != lacking.hints.cend() && *hint == from)
                strategy |= QFont::NoFontMerging;
            if (strategy != 0)
                f.setFontStyleStrategy(QFont::StyleStrategy(strategy));
            pieces.append({text.mid(from, to - from), f});
        }
    }

    QList<Piece> pieces;

private:
    // What the face of a text lacks: [start, end) runs of characters Qt
    // draws from a fallback face, and the break hints among them, which
    // the face draws itself (as nothing) when Qt may not look further.
    struct Lacking {
        QList<std::pair<qsizetype, qsizetype>> fallback;
        QList<qsizetype> hints;
    };

    Lacking lackingOf(const QString &text, const QTextCharFormat &format, const QList<EmojiSequence> &emoji)
    {
        Lacking out;
        // Emoji sequences have their own face and runs; a line separator
        // is never drawn.
        FaceCharacters &face = faceOf(format);
        auto sequence = emoji.cbegin();
        for (qsizetype i = 0; i < text.size(); ++i) {
            while (sequence != emoji.cend() && sequence->end <= i)
                ++sequence;
            if (sequence != emoji.cend() && sequence->start <= i) {
                i = sequence->end - 1;
                continue;
            }
            const qsizetype at = i;
            char32_t c = text.at(i).unicode();
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                ++i;
            }
            if (c == QChar::LineSeparator || face.has(c))
                continue;
            if (c == 0x200B)
                out.hints.append(at);
            else if (!out.fallback.isEmpty() && out.fallback.last().second == at)
                out.fallback.last().second = i + 1;
            else
                out.fallback.append({at, i + 1});
        }
        return out;
    }

    // The face that draws text of `format`: the style's font with the
    // format's changes to it.
    FaceCharacters &faceOf(const QTextCharFormat &format)
    {
        const QFont font = format.font().resolve(m_style.font);
        const QString key = font.key();
        auto it = m_faces.find(key);
        if (it == m_faces.end())
            it = m_faces.emplace(key, font);
        return *it;
    }

    const Style &m_style;
    FillState &m_state;
    QHash<QString, FaceCharacters> m_faces;
};

QTextCharFormat runFormat(const Run &run, const Style &style, bool heading)
{
    QTextCharFormat f;
    if (run.code) {
        f.setFont(style.monoFont, QTextCharFormat::FontPropertiesAll);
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
    return f;
}

QString labelOf(const Block &block)
{
    if (block.kind == Block::Kind::Bullet)
        return QStringLiteral("\u2022");
    if (block.kind == Block::Kind::Numbered)
        return block.label;
    return {};
}

QTextCharFormat codeFormat(const Style &style)
{
    QTextCharFormat f;
    f.setFont(style.monoFont, QTextCharFormat::FontPropertiesAll);
    return f;
}

// A bullet's or a number's label, and the tab after it.
void addLabel(PieceList &list, const Block &block)
{
    const QString label = labelOf(block);
    if (!label.isEmpty())
        list.add(label + QLatin1Char('\t'), {});
}

// The pieces of inline runs. The first goes on with the run without white
// space of `run` (when given), which is left holding the one the last ends
// in.
void addRuns(PieceList &list, const QList<Run> &runs, const Style &style, bool heading, RunState *run = nullptr)
{
    for (qsizetype i = 0; i < runs.size(); ++i) {
        RunState own = i == 0 && run ? *run : RunState{};
        list.add(shownText(runs.at(i).text, &own), runFormat(runs.at(i), style, heading));
        if (run && i + 1 == runs.size())
            *run = own;
    }
}

// The pieces of one block; `state` moves past it.
QList<Piece> blockPieces(const Block &block, const Style &style, FillState &state)
{
    PieceList list(style, state);
    if (block.kind == Block::Kind::Code) {
        list.add(shownText(block.text), codeFormat(style));
        return list.pieces;
    }
    addLabel(list, block);
    addRuns(list, parseInline(block.text), style, block.kind == Block::Kind::Heading);
    return list.pieces;
}

// Where the inline text of a block may be cut between `from` and `target`
// (the latest place, at most a few hundred characters before `target`), so
// that the text before the cut and the text after it, each read alone,
// give what the whole gives: -1 when there is none. The cut comes before a
// letter, a digit or a sign that starts no markup, either after a space or
// a tab, or inside a run without white space whose hints are settled (one
// of at least longRun characters; the caller checks), never inside a
// character reference. Whether the text before it leaves any markup open is
// for textClosed to say.
qsizetype inlineCut(const QString &text, qsizetype from, qsizetype target)
{
    const auto plain = [](QChar c) {
        return c.unicode() < 0x0300 && !c.isSpace() &&
               (c.isLetterOrNumber() || QStringView(u"=-+.,:/%$@^|'\"?").contains(c));
    };
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    constexpr qsizetype window = 512;
    constexpr qsizetype reference = 40; // longer than any character reference
    for (qsizetype at = target; at > from + 1 && at > target - window; --at) {
        if (!plain(text.at(at)))
            continue;
        const QChar before = text.at(at - 1);
        if (!blank(before) && !plain(before))
            continue;
        // Inside a run without white space: one that is long already.
        if (!blank(before) && (at - from < longRun || std::any_of(text.begin() + (at - longRun), text.begin() + at,
                                                                  [](QChar c) { return c.isSpace(); })))
            continue;
        if (QStringView(text).mid(std::max(from, at - reference), std::min(at - from, reference)).contains(u'&'))
            continue;
        return at;
    }
    return -1;
}

// Whether the inline text `source`, read alone into `runs`, leaves nothing
// open that text after it could close: no backtick or bracket left as it was
// written, no autolink begun, and no run of emphasis or strike-through
// characters left that could open one (one before white space cannot, nor
// an underscore inside a word). And no carriage return: md4c ends a line
// there, and the line after it may open a block (a fence) that text after
// the cut would close.
bool textClosed(const QString &source, const QList<Run> &runs)
{
    if (source.contains(u'\r'))
        return false;
    QString shown;
    for (const Run &run : runs) {
        if (!run.code)
            shown += run.text;
    }
    if (shown.contains(u'`') || shown.contains(u'['))
        return false;
    if (shown.contains(u'<')) {
        for (qsizetype i = source.indexOf(u'<'); i >= 0; i = source.indexOf(u'<', i + 1)) {
            if (i + 1 < source.size() && source.at(i + 1).isLetter())
                return false;
        }
    }
    for (const char16_t mark : {u'*', u'_', u'~'}) {
        if (!shown.contains(QChar(mark)))
            continue;
        for (qsizetype i = source.indexOf(QChar(mark)); i >= 0; i = source.indexOf(QChar(mark), i)) {
            qsizetype end = i;
            while (end < source.size() && source.at(end) == QChar(mark))
                ++end;
            const QChar before = i > 0 ? source.at(i - 1) : QChar(u' ');
            const QChar after = end < source.size() ? source.at(end) : QChar(u' ');
            const bool inWord = mark == u'_' && before.isLetterOrNumber() && after.isLetterOrNumber();
            if (!after.isSpace() && !inWord)
                return false;
            i = end;
        }
    }
    return true;
}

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

qsizetype lengthOf(const QList<Piece> &pieces)
{
    qsizetype n = 0;
    for (const Piece &piece : pieces)
        n += piece.text.size();
    return n;
}

// Where two piece lists first differ, in text or format.
qsizetype firstDifference(const QList<Piece> &a, const QList<Piece> &b)
{
    qsizetype at = 0, i = 0, j = 0, ai = 0, bj = 0; // ai, bj: offsets within a[i], b[j]
    while (i < a.size() && j < b.size()) {
        const Piece &x = a.at(i), &y = b.at(j);
        if (x.format != y.format)
            return at;
        const qsizetype n = std::min(x.text.size() - ai, y.text.size() - bj);
        const QStringView xs = QStringView(x.text).mid(ai, n), ys = QStringView(y.text).mid(bj, n);
        if (xs != ys) {
            qsizetype k = 0;
            while (xs.at(k) == ys.at(k))
                ++k;
            return at + k;
        }
        at += n;
        ai += n;
        bj += n;
        if (ai == x.text.size()) {
            ++i;
            ai = 0;
        }
        if (bj == y.text.size()) {
            ++j;
            bj = 0;
        }
    }
    return at;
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

// Fills the last block of the document again with `block`, of the same kind:
// only from where its pieces differ on, splitting what stays before that
// first (see splitTail).
// The tail's pieces for its new code text: those before its last whole line
// when they were last made stay (code is shown line by line), the rest is
// made again. Returns where they first differ from before.
qsizetype DocumentFiller::updateCodePieces(const QString &text, const Style &style, FillState &state)
{
    if (!QStringView(text).startsWith(QStringView(m_tail.text).left(m_tail.resumeAt)))
        restartPieces();
    const qsizetype keptLength = m_tail.resumeLength, keptPieces = m_tail.resumePieces;
    const QList<Piece> before = m_tail.pieces.mid(keptPieces);
    m_tail.pieces.resize(keptPieces);
    state = m_tail.resumeState;
    const QTextCharFormat format = codeFormat(style);
    const qsizetype lastLine = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (lastLine > m_tail.resumeAt) {
        PieceList lines(style, state);
        lines.add(shownText(text.mid(m_tail.resumeAt, lastLine - m_tail.resumeAt)), format);
        m_tail.pieces += lines.pieces;
        m_tail.resumeAt = lastLine;
        m_tail.resumeLength += lengthOf(lines.pieces);
        m_tail.resumePieces = m_tail.pieces.size();
        m_tail.resumeState = state;
    }
    PieceList rest(style, state);
    rest.add(shownText(text.mid(m_tail.resumeAt)), format);
    m_tail.pieces += rest.pieces;
    m_tail.length = m_tail.resumeLength + lengthOf(rest.pieces);
    m_tail.text = text;
    return keptLength + firstDifference(before, m_tail.pieces.mid(keptPieces));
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
    if (!QStringView(text).startsWith(QStringView(m_tail.text).left(m_tail.resumeAt)))
        restartPieces();
    const qsizetype keptLength = m_tail.resumeLength, keptPieces = m_tail.resumePieces;
    const QList<Piece> before = m_tail.pieces.mid(keptPieces);
    m_tail.pieces.resize(keptPieces);
    state = m_tail.resumeState;
    const bool heading = block.kind == Block::Kind::Heading;
    RunState run{m_tail.resumeRunChars, m_tail.resumeRunClusters};
    // A cut that did not hold is tried again once the text grew by a chunk.
    const qsizetype cut =
        text.size() - m_tail.resumeAt > 3 * m_chunkLength && text.size() >= m_tail.cutTried + m_chunkLength
            ? inlineCut(text, m_tail.resumeAt, text.size() - m_chunkLength)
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
            m_tail.pieces += list.pieces;
            m_tail.resumeAt = cut;
            m_tail.resumeLength += lengthOf(list.pieces);
            m_tail.resumePieces = m_tail.pieces.size();
            m_tail.resumeState = state = cutState;
            m_tail.resumeRunChars = cutRun.chars;
            m_tail.resumeRunClusters = cutRun.clusters;
            run = cutRun;
        }
    }
    PieceList rest(style, state);
    if (m_tail.resumeAt == 0)
        addLabel(rest, block);
    addRuns(rest, parseInline(text.mid(m_tail.resumeAt)), style, heading, &run);
    m_tail.pieces += rest.pieces;
    m_tail.length = m_tail.resumeLength + lengthOf(rest.pieces);
    m_tail.text = text;
    return keptLength + firstDifference(before, m_tail.pieces.mid(keptPieces));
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

QList<QRectF> codeBoxes(QTextDocument *document)
{
    QList<QRectF> out;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const QRectF page = layout->frameBoundingRect(document->rootFrame());
    const qreal margin = document->rootFrame()->frameFormat().leftMargin();
    int code = -1;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        const QVariant mark = b.blockFormat().property(codeBlockProperty);
        if (!mark.isValid()) {
            code = -1;
            continue;
        }
        const QRectF r = layout->blockBoundingRect(b);
        if (mark.toInt() != code) {
            code = mark.toInt();
            out.append(QRectF(page.left() + margin, r.top() - codePadding, page.width() - 2 * margin, 0));
        }
        // The layout puts the line distance below a text block's last line
        // too, outside its bounding rectangle.
        const QTextBlockFormat format = b.blockFormat();
        const qreal below = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0;
        out.last().setBottom(r.bottom() + below + codePadding);
    }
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

MarkdownLayout::MarkdownLayout(QObject *parent) : QObject(parent)
{
    m_renderedTextTimer.setSingleShot(true);
    m_renderedTextTimer.setInterval(250);
    connect(&m_renderedTextTimer, &QTimer::timeout, this, &MarkdownLayout::renderedTextChanged);
}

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
    m_blocks = m_parser.parse(m_source);
    emit blocksChanged();
    fill();
}

void MarkdownLayout::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    for (const QMetaObject::Connection &c : std::as_const(m_documentConnections))
        disconnect(c);
    m_documentConnections.clear();
    m_document = document;
    if (document) {
        m_documentConnections << connect(document->textDocument()->documentLayout(),
                                         &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                         &MarkdownLayout::documentLaidOut);
        // The text item owns its document's wrapper. Lines split for one
        // width are joined again when the width changes.
        if (auto *item = qobject_cast<QQuickItem *>(document->parent()))
            m_documentConnections << connect(item, &QQuickItem::widthChanged, this, &MarkdownLayout::reflow);
    }
    emit documentChanged();
    fill();
}

void MarkdownLayout::componentComplete()
{
    m_complete = true;
    fill();
}

bool MarkdownLayout::hasCode() const
{
    return std::any_of(m_blocks.cbegin(), m_blocks.cend(),
                       [](const markdown::Block &b) { return b.kind == markdown::Block::Kind::Code; });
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
    return s;
}

void MarkdownLayout::fill()
{
    if (!m_complete || !m_document)
        return;
    QTextDocument *text = m_document->textDocument();
    {
        const QScopedValueRollback quiet(m_quiet, true);
        m_filler.fill(text, m_blocks, style());
    }
    const bool longText = text->characterCount() > markdown::viewportTextLength;
    if (auto *item = qobject_cast<QQuickItem *>(m_document->parent()))
        item->setFlag(QQuickItem::ItemObservesViewport, longText);
    shown(text, longText);
    emit laidOut();
}

void MarkdownLayout::reflow()
{
    if (!m_complete || !m_document)
        return;
    QTextDocument *text = m_document->textDocument();
    {
        const QScopedValueRollback quiet(m_quiet, true);
        if (!m_filler.reflow(text))
            return;
    }
    shown(text, text->characterCount() > markdown::viewportTextLength);
    emit laidOut();
}

void MarkdownLayout::documentLaidOut()
{
    if (!m_quiet)
        emit laidOut();
}

// A long text that streams in tells of its new text at most a few times a
// second: what it shows is read whole each time.
void MarkdownLayout::shown(QTextDocument *document, bool longText)
{
    m_shown = document;
    m_renderedTextRead = false;
    if (!longText) {
        m_renderedTextTimer.stop();
        emit renderedTextChanged();
    } else if (!m_renderedTextTimer.isActive()) {
        m_renderedTextTimer.start();
    }
}

QString MarkdownLayout::renderedText() const
{
    if (!m_renderedTextRead) {
        m_renderedText = m_shown ? shownText(m_shown) : QString();
        m_renderedTextRead = true;
    }
    return m_renderedText;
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

// The last selection made in a Markdown text whose text differs from what
// the text item makes of it: as the text item has it (plain) and as it is.
struct NotedSelection {
    QString asItemHasIt;
    QString text;
};
NotedSelection g_selection;

// A selection made with the mouse goes to the X11 primary selection as the
// text item has it, with break hints and the breaks of split lines: when it
// is the one a Markdown text just made, it is put there again without them.
void watchPrimarySelection()
{
    static bool watching = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (watching || !clipboard || !clipboard->supportsSelection())
        return;
    watching = true;
    QObject::connect(clipboard, &QClipboard::selectionChanged, clipboard, [clipboard] {
        if (g_selection.text.isEmpty() || !clipboard->ownsSelection())
            return;
        if (plainSelection(clipboard->text(QClipboard::Selection)) != g_selection.asItemHasIt)
            return;
        const QString text = std::exchange(g_selection, {}).text;
        clipboard->setText(text, QClipboard::Selection);
    });
}

QString selectedText(QTextDocument *document, int start, int end)
{
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(start, 0, document->characterCount() - 1));
    cursor.setPosition(std::clamp(end, 0, document->characterCount() - 1), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

} // namespace

QString MarkdownLayout::documentText(QTextDocument *document, int start, int end) const
{
    // A text block break that splits a line stands for the character it
    // took the place of.
    QString text = selectedText(document, start, end);
    if (document == m_filler.document()) {
        for (const markdown::DocumentFiller::SoftBreak &soft : m_filler.softBreaks())
            if (soft.position >= start && soft.position < start + text.size())
                text[soft.position - start] = soft.replaced;
    }
    return text;
}

void MarkdownLayout::copySelection(QQuickTextDocument *document, int start, int end) const
{
    if (!document || start == end)
        return;
    QGuiApplication::clipboard()->setText(
        plainSelection(documentText(document->textDocument(), std::min(start, end), std::max(start, end))));
}

void MarkdownLayout::noteSelection(QQuickTextDocument *document, int start, int end) const
{
    if (!document || start == end)
        return;
    QTextDocument *text = document->textDocument();
    const int from = std::min(start, end), to = std::max(start, end);
    NotedSelection noted{plainSelection(selectedText(text, from, to)), plainSelection(documentText(text, from, to))};
    if (noted.text == noted.asItemHasIt)
        return;
    watchPrimarySelection();
    g_selection = std::move(noted);
}

void MarkdownLayout::fillDocument(QTextDocument *document) const
{
    if (document)
        markdown::fillDocument(document, m_blocks, style());
}

QVariantList MarkdownLayout::codeBoxes() const
{
    QVariantList out;
    if (!m_document || !hasCode())
        return out;
    const QScopedValueRollback quiet(m_quiet, true);
    for (const QRectF &r : markdown::codeBoxes(m_document->textDocument()))
        out.append(r);
    return out;
}

qreal MarkdownLayout::idealWidth() const
{
    if (!m_document)
        return 0;
    const QScopedValueRollback quiet(m_quiet, true);
    return m_document->textDocument()->idealWidth();
}

QString MarkdownLayout::shownText(QTextDocument *doc) const
{
    QString text = documentText(doc, 0, doc->characterCount() - 1);
    text = plainSelection(std::move(text));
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
