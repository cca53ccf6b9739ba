#include "text.h"

#include <QTextBoundaryFinder>

namespace talvo::text {

qsizetype graphemeCount(const QString &s)
{
    if (s.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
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
    return a == b || nfc(a) == nfc(b);
}

} // namespace talvo::text
