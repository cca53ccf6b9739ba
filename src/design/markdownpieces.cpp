/*
 * Turns blocks and runs into pieces, stretches of text that each have a single character format.
 * blockPieces leads the way: the label goes first, then each run's text passes through shownText,
 * which adds break hints and replaces line ends, and gets its base format from runFormat.
 * PieceList::add then splits the text wherever shaping, the emoji face or a missing character
 * calls for another format. Its counters go on from one call to the next, so text must be added in
 * reading order. The last two functions measure and compare finished lists.
 */
#include "markdownpieces.h"

#include "emoji.h"
#include "fonts.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace talvo::markdown {

// Puts a zero-width space after every hintStep clusters of a run without white space that has
// reached longRun characters. `state` brings in the run the text before ended with and takes out
// the one this text ends with, so a long run can be handed over in parts.
QString breakLongRuns(const QString &text, RunState *state)
{
    // Copied and then cleared, because only a run that reaches the end of the text sets it again;
    // a text that is empty or ends in white space leaves it cleared.
    const RunState before = state ? *state : RunState{};
    if (state)
        *state = {};
    // -1 stands for being outside a run.
    qsizetype runStart = -1;
    QString out;
    const auto flushRun = [&](qsizetype end) {
        if (runStart < 0)
            return;
        // Only a run at the very start of the text continues the one before.
        const RunState carried = runStart == 0 ? before : RunState{};
        const QStringView run = QStringView(text).mid(runStart, end - runStart);
        // Below the combining marks (and with no line break in a run) every
        // character is a grapheme cluster of its own: a hash, a number, an
        // address or Base64 need no search for cluster boundaries.
        const bool plain = std::all_of(run.begin(), run.end(), [](QChar c) { return c.unicode() < 0x0300; });
        // The carried part counts too: 30 characters after 50 carried ones make a run of 80.
        const bool hinted = carried.chars + run.size() >= longRun;
        const bool last = end == text.size() && state;
        if (!hinted && !last) {
            // `out` stays null until the first run that gets hints; a text without one is returned
            // as it came, with nothing copied.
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
            // No hint goes at the end of the run. If the count is a multiple of hintStep there and
            // the run goes on in the next text, the hint comes at position 0 of that text, from
            // the carried count.
            if (!hinted || clusters == 0 || clusters % hintStep != 0 || at >= run.size())
                return;
            out += run.mid(from, at - from);
            out += QChar(0x200B);
            from = at;
        };
        qsizetype clusters = carried.clusters;
        if (plain) {
            if (hinted) {
                // Starts at the first place where the total count is a multiple of hintStep. With
                // a step of 8 and 5 clusters carried, that is (8 - 5) % 8 = 3, then 11 and 19, for
                // totals of 8, 16 and 24.
                for (qsizetype at = (hintStep - clusters % hintStep) % hintStep; at < run.size(); at += hintStep)
                    boundary(at, clusters + at);
            }
            clusters += run.size();
        } else {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run.data(), int(run.size()));
            boundary(0, clusters);
            // The end of the run is a boundary as well, so the last cluster is counted although no
            // hint follows it.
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

QString breakLongRuns(const QString &text)
{
    return breakLongRuns(text, nullptr);
}

// Removes every zero-width space, including any the source had itself.
QString withoutBreakHints(QString text)
{
    text.remove(QChar(0x200B));
    return text;
}

// A line feed or paragraph separator would start a new text block when inserted in a document; a
// line separator only breaks the line. Each replacement is one character for one, so after the
// hints are in, positions no longer move.
QString shownText(const QString &text, RunState *run)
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

// Works in three steps: it goes through the characters to bring the counters up to date, collects
// every position where the format may change, and makes one piece between each two neighbouring
// positions. As nothing changes inside a piece, looking at its first character is enough.
void PieceList::add(const QString &text, const QTextCharFormat &format)
{
    // Where shaping ends in this text: at its start if an earlier call has switched it off,
    // otherwise past its end until the loop finds a place.
    qsizetype unshapedFrom = m_state.unshaped ? 0 : text.size();
    const bool oddAtStart = m_state.oddRun;
    QList<qsizetype> runStarts; // where a shaping run begins in `text`
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool hint = c.unicode() == 0x200B;
        // Shaping is given up only at white space or a hint, never inside a word, and then stays
        // off for all later text. Hints are not counted towards the length.
        if (!m_state.unshaped && m_state.shown >= m_style.shapedLength && (c.isSpace() || hint)) {
            m_state.unshaped = true;
            unshapedFrom = i;
        }
        if (!m_state.unshaped && !hint)
            ++m_state.shown;
        if (c == QChar(QChar::LineSeparator) || c == QLatin1Char('\t')) {
            // The count begins again here without changing oddRun.
            m_state.runLength = 0;
        } else if (m_state.runLength >= shapingRunLength && (c.isSpace() || hint)) {
            runStarts.append(i);
            // Neighbouring runs take turns in having the property, so their formats differ even
            // when all else is the same.
            m_state.oddRun = !m_state.oddRun;
            m_state.runLength = 0;
        } else {
            ++m_state.runLength;
        }
    }
    const QList<EmojiSequence> emoji = emojiSequences(text);
    const Lacking lacking = lackingOf(text, format, emoji);
    // Order and duplicates do not matter yet, as the list is sorted and made unique below. For an
    // empty text only 0 remains and no piece is made.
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
        // Each run start up to here swaps the state the text began with: beginning even, one start
        // before `from` sets the property and two leave it unset.
        if (oddAtStart != (runsBefore % 2 == 1))
            f.setProperty(shapingRunProperty, true);
        const auto sequence = std::find_if(emoji.begin(), emoji.end(),
                                           [&](const EmojiSequence &e) { return e.start <= from && from < e.end; });
        if (sequence != emoji.end()) {
            // The emoji face goes in front of the families in use, which stay behind it for what
            // it lacks.
            QStringList families =
                f.hasProperty(QTextFormat::FontFamilies) ? f.fontFamilies().toStringList() : m_style.font.families();
            families.prepend(emojiFamily());
            f.setFontFamilies(families);
        }
        // Cuts and ranges both ascend, so the iterators only move forward and the lists are gone
        // through once.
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
        // No other face is to be looked up for a break hint the face lacks. The flag is added to
        // whatever strategy was chosen above.
        if (hint != lacking.hints.cend() && *hint == from)
            strategy |= QFont::NoFontMerging;
        if (strategy != 0)
            f.setFontStyleStrategy(QFont::StyleStrategy(strategy));
        pieces.append({text.mid(from, to - from), f});
    }
}

// Finds what the format's own face cannot draw. Missing characters come back as ranges whose end
// is exclusive, neighbours joined: missing ones at 3 and 4 give {3, 5}. Break hints are listed one
// by one, since add treats them differently.
PieceList::Lacking PieceList::lackingOf(const QString &text, const QTextCharFormat &format,
                                        const QList<EmojiSequence> &emoji)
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
            // One less than the end, because the loop adds one.
            i = sequence->end - 1;
            continue;
        }
        const qsizetype at = i;
        char32_t c = text.at(i).unicode();
        // A surrogate pair is looked up as one character, and `at` keeps its first half, so that a
        // range covers both.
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

// What the format leaves open is taken from the style's font before the key is made. Formats that
// come to the same font thus share one entry.
FaceCharacters &PieceList::faceOf(const QTextCharFormat &format)
{
    const QFont font = format.font().resolve(m_style.font);
    const QString key = font.key();
    auto it = m_faces.find(key);
    if (it == m_faces.end())
        it = m_faces.emplace(key, font);
    return *it;
}

// Strike-through and underline are set last: setFont with all properties would overwrite them.
// Code takes the whole monospaced font, so strong, emphasis and heading have no effect on it.
QTextCharFormat runFormat(const Run &run, const Style &style, bool heading)
{
    QTextCharFormat f;
    if (run.code) {
        f.setFont(style.monoFont, QTextCharFormat::FontPropertiesAll);
    } else {
        // A strong run inside a heading looks like the rest of the heading, as both use the same
        // weight.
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

// Empty for the other kinds, which addLabel takes as having no label.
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

void addLabel(PieceList &list, const Block &block)
{
    const QString label = labelOf(block);
    if (!label.isEmpty())
        list.add(label + QLatin1Char('\t'), {});
}

// Only the first run goes on from `run` and only the last writes back to it; between runs the
// count starts at zero. With no runs, `run` is left as it was.
void addRuns(PieceList &list, const QList<Run> &runs, const Style &style, bool heading, RunState *run)
{
    for (qsizetype i = 0; i < runs.size(); ++i) {
        RunState own = i == 0 && run ? *run : RunState{};
        list.add(shownText(runs.at(i).text, &own), runFormat(runs.at(i), style, heading));
        if (run && i + 1 == runs.size())
            *run = own;
    }
}

QList<Piece> blockPieces(const Block &block, const Style &style, FillState &state)
{
    PieceList list(style, state);
    // Code is not read for inline markup, so its signs are shown as written.
    if (block.kind == Block::Kind::Code) {
        list.add(shownText(block.text), codeFormat(style));
        return list.pieces;
    }
    addLabel(list, block);
    addRuns(list, parseInline(block.text), style, block.kind == Block::Kind::Heading);
    return list.pieces;
}

// Counts UTF-16 units of the shown text, labels and break hints included, so it can differ from
// the length of the source.
qsizetype lengthOf(const QList<Piece> &pieces)
{
    qsizetype n = 0;
    for (const Piece &piece : pieces)
        n += piece.text.size();
    return n;
}

// Gives the first position, in UTF-16 units, where text or format differs, however the two lists
// are divided: "ab" and "c" equal "abc" in the same format. If one list is the beginning of the
// other, the result is the shorter length, so equal lists give their full length.
qsizetype firstDifference(const QList<Piece> &a, const QList<Piece> &b)
{
    qsizetype at = 0, i = 0, j = 0, ai = 0, bj = 0; // ai, bj: offsets within a[i], b[j]
    while (i < a.size() && j < b.size()) {
        const Piece &x = a.at(i), &y = b.at(j);
        if (x.format != y.format)
            return at;
        // Compares up to the nearer piece end. For "abc", "d" against "ab", "cx" the steps are 2
        // and 1, and then "d" against "x" returns 3.
        const qsizetype n = std::min(x.text.size() - ai, y.text.size() - bj);
        const QStringView xs = QStringView(x.text).mid(ai, n), ys = QStringView(y.text).mid(bj, n);
        if (xs != ys) {
            qsizetype k = 0;
            // Needs no bound: both views have the same length and are known to differ.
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

} // namespace talvo::markdown
