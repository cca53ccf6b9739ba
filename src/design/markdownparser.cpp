/*
 * Splits Markdown source into blocks and turns one block's text into runs with their markup.
 * Source lines pass one at a time through BlockParser::State, which either settles a block or
 * gathers paragraph lines; the state after the last complete line is kept, so a source that has
 * grown goes on from there. Inline text takes its own path: line starts are escaped, md4c parses
 * the UTF-8 bytes, and its callbacks fill an InlineParser, whose counters and link stack give each
 * run its markup. The last two functions tell where such a text may be split and whether the part
 * before is finished.
 */
#include "markdownparser.h"

#include "text.h"

#include <QRegularExpression>
#include <QUrl>
#include <md4c.h>

#include <algorithm>
#include <cstring>

namespace talvo::markdown {

namespace {

// White space and some text must follow the signs, so "#tag", a bare "##" and seven hashes in a
// row all stay paragraph text.
const QRegularExpression &headingPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("#{1,6}\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The white space after the sign keeps a line that begins with "**bold**" from being taken as a
// bullet.
const QRegularExpression &bulletPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[-*+]\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &numberedPattern()
{
    // Group 1 is the number and group 2 the text. Three digits at most, so a line beginning "2024.
    // " stays in its paragraph.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3})[.)]\\s+(.+)")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

// Ends the open paragraph. It does nothing when there is none, so every block start can call it
// without asking. The lines are joined by line feeds, which parseInline keeps as line breaks.
void BlockParser::State::flush()
{
    if (paragraph.isEmpty())
        return;
    blocks.append({Block::Kind::Paragraph, paragraph.join(QLatin1Char('\n')), {}});
    paragraph.clear();
}

// The order of the tests matters. Fences come first because the same test opens and closes them;
// the open fence comes next, so that "# x" or an empty line inside code is neither a heading nor
// the end of a block. A line that passes every test unmatched joins the paragraph.
void BlockParser::State::addLine(QStringView lineView)
{
    // A CRLF source: the carriage return belongs to the line ending.
    if (lineView.endsWith(QLatin1Char('\r')))
        lineView.chop(1);
    // The untrimmed line is kept for code, where indentation counts; all other tests and blocks
    // use the trimmed one.
    const QString line = lineView.toString();
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    if (trimmed.startsWith(QLatin1String("```"))) {
        if (!code) {
            flush();
            // Having a value, even an empty string, is what marks the fence as open. The rest of
            // the opening line, such as a language name, is dropped.
            code = QString();
            codeLines = 0;
        } else {
            blocks.append({Block::Kind::Code, *code, {}});
            code.reset();
        }
        return;
    }
    if (code) {
        // Counted rather than asking whether the code is empty: the lines "" and "x" must give
        // "\nx", and an emptiness test would lose the first line.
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
    // A default match reports no match, so a pattern that was skipped reads like one that failed.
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
        // The label is written anew with a full stop: "3) Tea" gives the label "3." and the text
        // "Tea".
        blocks.append({Block::Kind::Numbered, m.captured(2), m.captured(1) + QLatin1Char('.')});
        return;
    }
    // Headings and list items are complete after one line, so a line that follows an item without
    // a sign of its own starts a paragraph.
    paragraph.append(trimmed);
}

QList<Block> BlockParser::parse(const QString &source)
{
    // Only the part already read has to be unchanged; the unfinished last line may differ. After
    // "a\nb", m_read is 2, so "a\nbc" goes on at "bc", while "x\nbc" starts over.
    if (m_read > source.size() || QStringView(source).left(m_read) != QStringView(m_source).left(m_read)) {
        m_state = {};
        m_read = 0;
    }
    qsizetype at = m_read;
    // Only lines ended by a line feed enter m_state, because those can no longer grow.
    for (qsizetype end = source.indexOf(QLatin1Char('\n'), at); end >= 0; end = source.indexOf(QLatin1Char('\n'), at)) {
        m_state.addLine(QStringView(source).mid(at, end - at));
        at = end + 1;
    }
    m_read = at;
    m_source = source;
    // The last line (empty after a final line feed) ends the source.
    State last = m_state;
    // The last line goes into a copy, since it may still change its kind: "#" is a paragraph now
    // and "# Title" a heading one delta later. The open fence and paragraph are also finished in
    // the copy only, which leaves m_state ready to go on.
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

// A relative address has an empty scheme and is refused, as is an invalid one. The address is
// trimmed here, and enterSpan stores it trimmed too, so what is kept is what was checked.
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

// Inserts at most one backslash, before the character that would make the line block syntax; the
// first test that applies returns. Markdown drops a backslash before such a sign, so the shown
// text does not change. A line of blanks comes back as it is.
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
    // Without the blank after it, "*" may open emphasis, as in "*word*", and must not be escaped.
    if ((c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('*')) && blankOrEnd(line, start + 1))
        return escapeAt(start);
    // Ordered list: up to nine digits then '.' or ')'.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        qsizetype i = start;
        while (i < line.size() && line.at(i) >= QLatin1Char('0') && line.at(i) <= QLatin1Char('9'))
            ++i;
        // The backslash goes before the sign and not the digit, where it would be shown: "12. x"
        // becomes "12\. x".
        if (i - start <= 9 && i < line.size() && (line.at(i) == QLatin1Char('.') || line.at(i) == QLatin1Char(')')) &&
            blankOrEnd(line, i + 1))
            return escapeAt(i);
    }
    // Setext underlines and thematic breaks: only - = * _ and blanks.
    if (c == QLatin1Char('-') || c == QLatin1Char('=') || c == QLatin1Char('*') || c == QLatin1Char('_')) {
        // Unescaped, "---" under a line of text would make that line a heading. The test also
        // takes mixed signs such as "-=-", which costs only a backslash that is not shown.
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
        // A definition shows nothing, so without the escape a line like "[a]: b" would vanish from
        // the output.
        const qsizetype close = line.indexOf(QLatin1Char(']'), start + 1);
        if (close > start && close + 1 < line.size() && line.at(close + 1) == QLatin1Char(':'))
            return escapeAt(start);
    }
    return line;
}

// The name is stored without "&" and ";", as decodeEntity looks it up; the text ends with a zero,
// which fromUcs4 reads up to.
struct NamedEntity {
    const char *name;
    const char32_t *text;
};

// The rows must be in strcmp order, since decodeEntity searches them by halves.
const NamedEntity namedEntities[] = {
#include "htmlentities.inc"
};

// Gives the text a character reference stands for: "&#65;" and "&#x41;" both give "A".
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
        // Zero, a surrogate, a value past the end of Unicode and a number too large for uint all
        // give the replacement character.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar::ReplacementCharacter);
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    const QByteArray name = body.toLatin1();
    const auto *begin = std::begin(namedEntities), *end = std::end(namedEntities);
    // The search stops at the first name not less than the one wanted, so equality still has to be
    // checked.
    const auto *hit = std::lower_bound(begin, end, name, [](const NamedEntity &e, const QByteArray &n) {
        return std::strcmp(e.name, n.constData()) < 0;
    });
    // An unknown name is not a reference: the text stays as it is.
    if (hit == end || name != hit->name)
        return entity;
    return QString::fromUcs4(hit->text);
}

// Joins an attribute from its typed parts. References are decoded here, so the scheme check in
// enterSpan sees the address as it will be used.
QString attributeText(const MD_ATTRIBUTE &attr)
{
    QString out;
    // Part i runs from offset i to offset i + 1, in bytes. The offset after the last part equals
    // the size, which ends the loop.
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

// The user data of md4c's callbacks. Spans can nest, so each markup is a count and not a flag:
// closing an inner emphasis must not end the outer one.
struct InlineParser {
    QList<Run> runs;
    int strong = 0;
    int emphasis = 0;
    int code = 0;
    int strike = 0;
    QStringList links; // stack; empty entries are dropped links

    // Text with the same markup as the last run is added to it. md4c hands over "a&amp;b" in three
    // parts, and they become the one run "a&b".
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
        // Any other value would stop md_parse, and parseInline would then show the whole text
        // without markup.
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
            // A refused link still pushes an entry, so that leaveSpan removes the right one. Its
            // text is shown, without an address.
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

    // The text from md4c has no closing zero, so the size, in bytes, must go along with it.
    static int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *user)
    {
        auto *self = static_cast<InlineParser *>(user);
        switch (type) {
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            // Hard and soft breaks alike become line feeds, so the lines of the source stay lines.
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
    // Indented code is switched off because escapeLine does nothing about indentation: four
    // leading spaces would otherwise turn text into code.
    parser.flags = MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = &InlineParser::enterBlock;
    parser.leave_block = &InlineParser::leaveBlock;
    parser.enter_span = &InlineParser::enterSpan;
    parser.leave_span = &InlineParser::leaveSpan;
    parser.text = &InlineParser::onText;
    // The fallback shows `text` and not the escaped bytes, so no added backslash appears.
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &p) != 0) {
        Run plain;
        plain.text = text;
        return {plain};
    }
    // A text made only of markup with nothing to show (an image without alt
    // text, a link without a title) shows nothing, not its markup.
    return p.runs;
}

// Goes back from `target`, and the first place that passes is the latest one. `target` must be an
// index within `text`, since the character there is read. In a run without white space, the
// `longRun` characters before the cut must all lie after `from`; that is checked first and keeps
// the scan inside the text.
qsizetype inlineCut(const QString &text, qsizetype from, qsizetype target, qsizetype longRun)
{
    // The limit at U+0300 keeps out surrogates and combining marks, so a cut never splits a
    // character.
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
        // Any "&" in the 40 characters before the cut rules the place out, even one that begins no
        // reference. This errs towards not cutting.
        if (QStringView(text).mid(std::max(from, at - reference), std::min(at - from, reference)).contains(u'&'))
            continue;
        return at;
    }
    return -1;
}

// Relies on md4c removing the marks it has used: one that is still in the shown text was left as
// written and might yet pair up. Code runs are left out, since marks inside them are plain
// content. A doubtful case gives false.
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
        // An autolink begins with a letter after the "<", so "a < b" does not hold the text open.
        for (qsizetype i = source.indexOf(u'<'); i >= 0; i = source.indexOf(u'<', i + 1)) {
            if (i + 1 < source.size() && source.at(i + 1).isLetter())
                return false;
        }
    }
    // Once a mark is left over, every run of it in the source is checked, used ones included: "2 *
    // 3" is closed, but "*a* 2 * 3" is not, because the first "*" stands before a letter.
    for (const char16_t mark : {u'*', u'_', u'~'}) {
        if (!shown.contains(QChar(mark)))
            continue;
        for (qsizetype i = source.indexOf(QChar(mark)); i >= 0; i = source.indexOf(QChar(mark), i)) {
            qsizetype end = i;
            while (end < source.size() && source.at(end) == QChar(mark))
                ++end;
            // Either end of the source counts as a space. inlineCut never cuts right after one of
            // these marks, so a part it has cut off does not end in one.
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

} // namespace talvo::markdown
