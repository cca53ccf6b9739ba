/*
 * Tests how server timestamps are read and how a moment is worded relative to now. Text goes
 * through parseServerDate, which yields an optional moment; relativeDateLabel then turns that into
 * a time of day, "Yesterday" or a month and day, guided by a DateContext that carries now, a time
 * zone and a locale. The tests that compare wording pass their own context, so their results do
 * not hang on the clock or settings of the machine. The tests share no state and can run in any
 * order.
 */
#include "dates.h"

#include <QTest>

using namespace talvo;

Q_DECLARE_METATYPE(std::optional<QDateTime>)

class TestDates : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot with the _data suffix first and then runs the test of the same name
    // once per row. The two names must stay in step, or QFETCH has no row to read from.
    void parse_data();
    void parse();
    void absent();
    void label_data();
    void label();
    void monthDay_data();
    void monthDay();
    void shortTime_data();
    void shortTime();
};

void TestDates::parse_data()
{
    QTest::addColumn<QString>("text");
    // The value -1 can stand for "no date" because the accepted rows all lie after 1970 and so
    // have positive values.
    QTest::addColumn<qint64>("msecs"); // -1: no date
    // The accepted rows name this one moment, noon UTC on 1 March 2026, written in different ways,
    // plus at most a fraction of a second.
    const qint64 base = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("whole seconds Z") << "2026-03-01T12:00:00Z" << base;
    QTest::newRow("milliseconds Z") << "2026-03-01T12:00:00.250Z" << base + 250;
    // Precision ends at milliseconds: .123456 s counts as 123 ms and the remaining 456
    // microseconds are lost.
    QTest::newRow("microseconds") << "2026-03-01T12:00:00.123456Z" << base + 123;
    // The digits are a decimal fraction, not a count of milliseconds: .5 means 500 ms, not 5 ms.
    QTest::newRow("one digit fraction") << "2026-03-01T12:00:00.5Z" << base + 500;
    QTest::newRow("offset with colon") << "2026-03-01T14:00:00+02:00" << base;
    // The offset is subtracted to reach UTC: 07:30 at -04:30 is 07:30 + 4:30 = 12:00. Half-hour
    // offsets must therefore keep their minutes.
    QTest::newRow("offset without colon") << "2026-03-01T07:30:00-0430" << base;
    QTest::newRow("fraction and offset") << "2026-03-01T13:00:00.001+01:00" << base + 1;
    QTest::newRow("date only") << "2026-03-01" << qint64(-1);
    // Without a zone the text does not fix a moment, so it is refused rather than read as UTC or
    // local time.
    QTest::newRow("no zone") << "2026-03-01T12:00:00" << qint64(-1);
    QTest::newRow("no zone with ms") << "2026-03-01T12:00:00.250" << qint64(-1);
    QTest::newRow("space separator") << "2026-03-01 12:00:00Z" << qint64(-1);
    QTest::newRow("lower case z") << "2026-03-01T12:00:00z" << qint64(-1);
    QTest::newRow("no seconds") << "2026-03-01T12:00Z" << qint64(-1);
    QTest::newRow("month 13") << "2026-13-01T12:00:00Z" << qint64(-1);
    // This row and the two beside it have the right shape but name a month, day or hour outside
    // its range, so matching the pattern alone is not enough.
    QTest::newRow("february 30") << "2026-02-30T12:00:00Z" << qint64(-1);
    QTest::newRow("hour 24") << "2026-03-01T24:00:00Z" << qint64(-1);
    QTest::newRow("empty fraction") << "2026-03-01T12:00:00.Z" << qint64(-1);
    QTest::newRow("trailing text") << "2026-03-01T12:00:00Zjunk" << qint64(-1);
    // These are the Arabic-Indic digits for 2026. Unicode classes them as digits, so a check that
    // accepts any Unicode digit would let them through; the server form takes ASCII digits.
    QTest::newRow("arabic digits") << QStringLiteral("\u0662\u0660\u0662\u0666-03-01T12:00:00Z") << qint64(-1);
    QTest::newRow("words") << "yesterday" << qint64(-1);
}

void TestDates::parse()
{
    QFETCH(QString, text);
    QFETCH(qint64, msecs);
    const std::optional<QDateTime> d = parseServerDate(text);
    // Presence is compared first. QCOMPARE leaves the function when it fails, so the value below
    // is read only when a date was both expected and found.
    QCOMPARE(d.has_value(), msecs >= 0);
    if (d)
        QCOMPARE(d->toMSecsSinceEpoch(), msecs);
}

void TestDates::absent()
{
    // Three kinds of absence must give the same answer: an optional that holds nothing, a null
    // string and an empty string that is not null.
    QVERIFY(!parseServerDate(std::optional<QString>()));
    QVERIFY(!parseServerDate(QString()));
    QVERIFY(!parseServerDate(QStringLiteral("")));
    // A missing date gives an empty label, so a caller can hand the parser's result straight on
    // without testing it first.
    QCOMPARE(relativeDateLabel(std::nullopt), QString());
}

// Whether a moment is today or yesterday depends on calendar days in the given zone, not on hours
// elapsed or on UTC days. The rows sit close to midnight or to the clock change, where those ways
// of counting disagree.
void TestDates::label_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("now"); // server form
    QTest::addColumn<QString>("date"); // server form
    QTest::addColumn<QString>("expected");
    // Helsinki is UTC+2 in winter, UTC+3 in summer; DST began 2026-03-29 03:00.
    QTest::newRow("earlier today") << "Europe/Helsinki"
                                   << "en_US"
                                   << "2026-12-16T15:00:00Z"
                                   << "2026-12-16T07:05:00Z"
                                   << "9:05 AM";
    QTest::newRow("today in 24 h locale") << "Europe/Helsinki"
                                          << "fi_FI"
                                          << "2026-12-16T15:00:00Z"
                                          << "2026-12-16T07:05:00Z"
                                          << "9.05";
    // In Helsinki now is 02:30 on the 16th and the date is 23:00 on the 15th: only three and a
    // half hours apart, yet on different days.
    QTest::newRow("yesterday under 24 h") << "Europe/Helsinki"
                                          << "en_US"
                                          << "2026-12-16T00:30:00Z"
                                          << "2026-12-15T21:00:00Z"
                                          << "Yesterday";
    // New York is at UTC-5 here, so now is 01:00 on the 16th and the date 21:00 on the 15th,
    // though both fall on 16 December in UTC.
    QTest::newRow("yesterday in zone, same UTC day") << "America/New_York"
                                                     << "en_US"
                                                     << "2026-12-16T06:00:00Z"
                                                     << "2026-12-16T02:00:00Z"
                                                     << "Yesterday";
    QTest::newRow("two days ago") << "Europe/Helsinki"
                                  << "en_US"
                                  << "2026-12-16T12:00:00Z"
                                  << "2026-12-14T12:00:00Z"
                                  << "Dec 14";
    // A day ahead gets no word of its own and falls through to the month and day, like older
    // dates.
    QTest::newRow("tomorrow") << "Europe/Helsinki"
                              << "en_US"
                              << "2026-12-16T12:00:00Z"
                              << "2026-12-17T12:00:00Z"
                              << "Dec 17";
    QTest::newRow("earlier year no year shown") << "Europe/Helsinki"
                                                << "en_US"
                                                << "2026-12-16T12:00:00Z"
                                                << "2024-02-29T12:00:00Z"
                                                << "Feb 29";
    QTest::newRow("day first locale") << "Europe/London"
                                      << "en_GB"
                                      << "2026-12-16T12:00:00Z"
                                      << "2026-11-03T12:00:00Z"
                                      << "3 Nov";
    QTest::newRow("german") << "Europe/Berlin"
                            << "de_DE"
                            << "2026-12-16T12:00:00Z"
                            << "2026-12-03T12:00:00Z" << QStringLiteral("3. Dez.");
    // At 22:10Z Helsinki was still at UTC+2, which gives 00:10 on the 29th. Using the offset of
    // now, UTC+3, would show 1:10 AM.
    QTest::newRow("DST day: start of day is today") << "Europe/Helsinki"
                                                    << "en_US"
                                                    << "2026-03-29T20:00:00Z"
                                                    << "2026-03-28T22:10:00Z"
                                                    << "12:10 AM";
    // 21:50Z is 23:50 on the 28th at UTC+2. With the offset of now it would be 00:50 on the 29th
    // and would wrongly count as today.
    QTest::newRow("DST day: before midnight is yesterday") << "Europe/Helsinki"
                                                           << "en_US"
                                                           << "2026-03-29T20:00:00Z"
                                                           << "2026-03-28T21:50:00Z"
                                                           << "Yesterday";
    // The clock change came at 01:00Z, so 01:30Z is already at UTC+3: 04:30 and not 03:30.
    QTest::newRow("DST day: after the jump") << "Europe/Helsinki"
                                             << "en_US"
                                             << "2026-03-29T20:00:00Z"
                                             << "2026-03-29T01:30:00Z"
                                             << "4:30 AM";
}

void TestDates::label()
{
    QFETCH(QString, zone);
    QFETCH(QString, locale);
    QFETCH(QString, now);
    QFETCH(QString, date);
    QFETCH(QString, expected);
    // The parsed value is dereferenced unchecked, so the "now" of a row must be text that
    // parseServerDate accepts.
    DateContext context{*parseServerDate(now), QTimeZone(zone.toUtf8()), QLocale(locale)};
    // An unknown zone name gives an invalid QTimeZone. Checking it here tells missing zone data on
    // the machine apart from a wrong label.
    QVERIFY(context.zone.isValid());
    // Some locales use a narrow no-break space before AM/PM.
    QString label = relativeDateLabel(parseServerDate(date), context);
    label.replace(QChar(0x202F), QLatin1Char(' '));
    QCOMPARE(label, expected);
}

void TestDates::monthDay_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("label"); // of 5 March, some days back
    // The format column holds the pattern expected from monthDayFormat, in QLocale's field
    // letters; the label column holds the text it should lead to.
    QTest::newRow("en_US") << "en_US"
                           << "MMM d"
                           << "Mar 5";
    QTest::newRow("en_GB") << "en_GB"
                           << "d MMM"
                           << "5 Mar";
    QTest::newRow("de_DE") << "de_DE"
                           << "d. MMM" << QStringLiteral("5. M\u00e4rz");
    QTest::newRow("fr_FR") << "fr_FR"
                           << "d MMM"
                           << "5 mars";
    QTest::newRow("ja_JP") << "ja_JP" << QStringLiteral("M\u6708d\u65e5") << QStringLiteral("3\u67085\u65e5");
    // Locales whose long date has words around the day and the year.
    QTest::newRow("es_ES") << "es_ES"
                           << "d MMM"
                           << "5 mar";
    // The quotes matter: outside them the "d" of "de" would be read as a day field.
    QTest::newRow("pt_BR") << "pt_BR"
                           << "d 'de' MMM"
                           << "5 de mar.";
    // The format has no "de", yet the label does, because the Catalan month name brings it along.
    QTest::newRow("ca_ES") << "ca_ES"
                           << "d MMM" << QStringLiteral("5 de mar\u00e7");
    QTest::newRow("ru_RU") << "ru_RU"
                           << "d MMM" << QStringLiteral("5 \u043c\u0430\u0440.");
    // The two dots have different sources: the first belongs to the format, the second to the
    // abbreviated month name.
    QTest::newRow("da_DK") << "da_DK"
                           << "d. MMM"
                           << "5. mar.";
    // Lithuanian writes a month and a day in digits.
    QTest::newRow("lt_LT") << "lt_LT"
                           << "MM-dd"
                           << "03-05";
    QTest::newRow("ar_EG") << "ar_EG"
                           << "d MMM" << QStringLiteral("\u0665 \u0645\u0627\u0631\u0633");
    // Text that a QLocale format would read as fields stays text.
    QTest::newRow("eu_ES") << "eu_ES"
                           << "MMM d('a')"
                           << "mar. 5(a)";
    // The Korean abbreviated month name already contains the number and its unit, so MMM gives
    // both.
    QTest::newRow("ko_KR") << "ko_KR" << QStringLiteral("MMM d\uc77c") << QStringLiteral("3\uc6d4 5\uc77c");
}

void TestDates::monthDay()
{
    QFETCH(QString, locale);
    QFETCH(QString, format);
    QFETCH(QString, label);
    // The format is compared before the label, so a failure shows whether the pattern or the
    // finished text is wrong.
    QCOMPARE(monthDayFormat(QLocale(locale)), format);
    // Now is four days after the date, which rules out both the time of day and "Yesterday" and
    // leaves the month and day.
    const DateContext context{*parseServerDate(QStringLiteral("2026-03-09T12:00:00Z")), QTimeZone("UTC"),
                              QLocale(locale)};
    QCOMPARE(relativeDateLabel(parseServerDate(QStringLiteral("2026-03-05T12:00:00Z")), context), label);
}

// A moment earlier today shows its time in the locale's short style: the
// hour as the locale counts them and two-digit minutes, no seconds.
void TestDates::shortTime_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("morning"); // 08:05
    QTest::addColumn<QString>("evening"); // 20:05
    QTest::newRow("en_US") << "en_US"
                           << "8:05 AM"
                           << "8:05 PM";
    // The leading zero of the hour follows the locale: German keeps it, while the Japanese row
    // below drops it.
    QTest::newRow("de_DE") << "de_DE"
                           << "08:05"
                           << "20:05";
    QTest::newRow("ja_JP") << "ja_JP"
                           << "8:05"
                           << "20:05";
    QTest::newRow("fi_FI") << "fi_FI"
                           << "8.05"
                           << "20.05";
    // The day period before the hour, not a letter "B".
    QTest::newRow("zh_TW") << "zh_TW" << QStringLiteral("\u4e0a\u53488:05") << QStringLiteral("\u4e0b\u53488:05");
    QTest::newRow("ko_KR") << "ko_KR" << QStringLiteral("\uc624\uc804 8:05") << QStringLiteral("\uc624\ud6c4 8:05");
    // Minutes in two digits.
    QTest::newRow("yo_NG") << "yo_NG"
                           << "08:05"
                           << "20:05";
    // Digits follow the locale too: the hour is a single Arabic-Indic digit, and the minutes are
    // padded with an Arabic-Indic zero.
    QTest::newRow("ar_EG") << "ar_EG" << QStringLiteral("\u0668:\u0660\u0665 \u0635")
                           << QStringLiteral("\u0668:\u0660\u0665 \u0645");
    // No seconds.
    QTest::newRow("C") << "C"
                       << "08:05"
                       << "20:05";
}

void TestDates::shortTime()
{
    QFETCH(QString, locale);
    QFETCH(QString, morning);
    QFETCH(QString, evening);
    // Both moments are today in UTC; some locales put a narrow no-break
    // space before the day period.
    const DateContext context{*parseServerDate(QStringLiteral("2026-03-09T22:00:00Z")), QTimeZone("UTC"),
                              QLocale(locale)};
    // One morning and one evening moment show whether the locale counts 12 or 24 hours: 20:05
    // becomes 8:05 with a day period, or stays 20:05. Now is 22:00, so both are in the past.
    for (const auto &[date, expected] : {std::pair{QStringLiteral("2026-03-09T08:05:00Z"), morning},
                                         std::pair{QStringLiteral("2026-03-09T20:05:00Z"), evening}}) {
        QString label = relativeDateLabel(parseServerDate(date), context);
        label.replace(QChar(0x202F), QLatin1Char(' '));
        QCOMPARE(label, expected);
    }
}

QTEST_GUILESS_MAIN(TestDates)
#include "tst_dates.moc"
