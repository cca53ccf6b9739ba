#pragma once

// What a block puts in a document: its text as it shows (break hints in runs
// too long for a line, line breaks as line separators) in pieces of one
// character format each. The formats carry the markup, the code face, the
// colour emoji face for emoji presentation sequences, runs of their own for
// the characters a face lacks, where OpenType shaping stops and where Qt's
// shaping runs end. All of it is decided by the text before a piece, so a
// text that grows keeps the pieces of what it had. Parsing is
// markdownparser's; where the pieces go in a document, and which of them
// are made again as a reply streams in, is documentfiller's.

#include "markdownparser.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

#include <bitset>
#include <utility>

namespace talvo {
struct EmojiSequence;
}

namespace talvo::markdown {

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

// Text no line is wide enough for: a run of more than a few hundred
// characters without white space gets a zero-width break hint (U+200B) every
// few characters (between grapheme clusters), so the line breaker wraps it
// anywhere without searching the whole run for a break on every line.
QString breakLongRuns(const QString &text);
// The text less those hints (for copying).
QString withoutBreakHints(QString text);

// Runs shorter than this wrap as Qt wraps them (a word that fits moves to the
// next line whole); no line is this wide.
inline constexpr qsizetype longRun = 200;
// Break opportunities every this many grapheme clusters inside a long run:
// the line breaker then never looks further ahead than this.
inline constexpr qsizetype hintStep = 8;

// The run without white space that a text ends in, for a text that goes on
// with it: its characters and grapheme clusters so far.
struct RunState {
    qsizetype chars = 0;
    qsizetype clusters = 0;
};

// breakLongRuns for a text that goes on with the run of `state` (a run at
// least longRun characters long), leaving it holding the run it ends in.
QString breakLongRuns(const QString &text, RunState *state);

// A text as the document takes it: break hints in runs too long for a line,
// and line breaks as line separators. A text cursor would make a new text
// block of a carriage return, a paragraph separator or a frame marker: the
// first two show as line breaks, the markers as replacement characters.
// `run` as for breakLongRuns.
QString shownText(const QString &text, RunState *run = nullptr);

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

    // Adds the pieces of `text` in `format`, with what they change of it.
    void add(const QString &text, const QTextCharFormat &format);

    QList<Piece> pieces;

private:
    // What the face of a text lacks: [start, end) runs of characters Qt
    // draws from a fallback face, and the break hints among them, which
    // the face draws itself (as nothing) when Qt may not look further.
    struct Lacking {
        QList<std::pair<qsizetype, qsizetype>> fallback;
        QList<qsizetype> hints;
    };

    Lacking lackingOf(const QString &text, const QTextCharFormat &format, const QList<EmojiSequence> &emoji);
    // The face that draws text of `format`: the style's font with the
    // format's changes to it.
    FaceCharacters &faceOf(const QTextCharFormat &format);

    const Style &m_style;
    FillState &m_state;
    QHash<QString, FaceCharacters> m_faces;
};

// The character format of an inline run (a heading's in the medium weight).
QTextCharFormat runFormat(const Run &run, const Style &style, bool heading);
// A bullet's or a number's label ("•", "3."); empty for other blocks.
QString labelOf(const Block &block);
// Code's character format: the monospace face, all of it.
QTextCharFormat codeFormat(const Style &style);
// A bullet's or a number's label, and the tab after it.
void addLabel(PieceList &list, const Block &block);
// The pieces of inline runs. The first goes on with the run without white
// space of `run` (when given), which is left holding the one the last ends
// in.
void addRuns(PieceList &list, const QList<Run> &runs, const Style &style, bool heading, RunState *run = nullptr);
// The pieces of one block; `state` moves past it.
QList<Piece> blockPieces(const Block &block, const Style &style, FillState &state);

// How many characters a list of pieces holds.
qsizetype lengthOf(const QList<Piece> &pieces);
// Where two piece lists first differ, in text or format.
qsizetype firstDifference(const QList<Piece> &a, const QList<Piece> &b);

} // namespace talvo::markdown
