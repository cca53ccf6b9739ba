/*
 * Helpers that count, trim, compare and escape strings, working on UTF-16 code units except where
 * grapheme clusters are asked for. They keep no state and return new values, leaving their input
 * as it was.
 */
#include "text.h"

#include <QTextBoundaryFinder>

namespace talvo::text {

qsizetype graphemeCount(const QString &s)
{
    if (s.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    // The finder starts at 0 and reports the end of the string as a boundary too, so "ab" yields
    // 1, 2, then -1, and the count is 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype utf16Offset(const QString &s, qsizetype graphemes)
{
    if (graphemes <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype position = 0;
    for (qsizetype i = 0; i < graphemes; ++i) {
        // An "e" followed by a combining accent and "x" has boundaries at 2 and 3: one grapheme
        // gives offset 2, two give 3, and a third runs past the end.
        position = finder.toNextBoundary();
        if (position == -1)
            return s.size();
    }
    return position;
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(QChar c)
{
    const auto u = c.unicode();
    return isSpaceOrTab(c) || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

namespace {
template<typename Pred>
QString trimWith(const QString &s, Pred pred)
{
    qsizetype begin = 0, end = s.size();
    // In a string that is all white space, begin reaches end here, the second loop does nothing
    // and the result is empty.
    while (begin < end && pred(s.at(begin)))
        ++begin;
    while (end > begin && pred(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}
} // namespace

QString trimmedWhitespaceAndNewlines(const QString &s)
{
    return trimWith(s, isWhitespaceOrNewline);
}

QString trimmedSpacesAndTabs(const QString &s)
{
    return trimWith(s, isSpaceOrTab);
}

QString nfc(const QString &s)
{
    return s.normalized(QString::NormalizationForm_C);
}

bool nfcEqual(const QString &a, const QString &b)
{
    // Equal strings skip the cost of normalizing both sides.
    return a == b || nfc(a) == nfc(b);
}

QString forLog(const QString &s, qsizetype limit)
{
    QString out;
    // The limit counts UTF-16 units of the escaped output, so ESC, written "\x1b", uses four. The
    // extra place is for "…", which comes on top: with limit 3, "abcd" becomes "abc…".
    out.reserve(std::min(s.size(), limit) + 1);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        QString piece;
        if (u == u'\n')
            piece = QStringLiteral("\\n");
        else if (u == u'\r')
            piece = QStringLiteral("\\r");
        else if (u == u'\t')
            piece = QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            piece = QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            piece = QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            piece = s.mid(i, 2);
        else
            piece = c;
        // An escape or a surrogate pair is kept whole or not at all.
        if (out.size() + piece.size() > limit) {
            out += QStringLiteral("…");
            return out;
        }
        out += piece;
        // Steps over the low half of a pair already copied. The length alone would not do, as the
        // escape "\n" also has two units but stands for one.
        i += piece.size() == 2 && c.isHighSurrogate() ? 1 : 0;
    }
    return out;
}

} // namespace talvo::text
