#pragma once

#include <QString>

namespace talvo::text {

// Number of grapheme clusters (user-perceived characters) in `s`.
qsizetype graphemeCount(const QString &s);
// UTF-16 index where the grapheme cluster number `graphemes` starts; the
// length of `s` when `graphemes` is at or past the end, 0 when it is <= 0.
qsizetype utf16Offset(const QString &s, qsizetype graphemes);

// White space and line breaks: Unicode space separators, tab, LF, VT, FF, CR,
// NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isWhitespaceOrNewline(QChar c);
// Spaces and tabs only: Unicode space separators and tab.
bool isSpaceOrTab(QChar c);

QString trimmedWhitespaceAndNewlines(const QString &s);
QString trimmedSpacesAndTabs(const QString &s);

// Text from outside (the service's messages) made fit for one log line:
// line breaks, tabs and control characters escaped (\n, \r, \t, \xHH,
// \uHHHH), and cut at `limit` characters with "…".
QString forLog(const QString &s, qsizetype limit = 200);

// Canonical composition (NFC).
QString nfc(const QString &s);
bool nfcEqual(const QString &a, const QString &b);

} // namespace talvo::text
