/*
 * Exercises the library's entry decoding, ordering and formatting, then listing, upload, download,
 * delete and search, and finally what a folder page does when a file is opened. Table-driven slots
 * take their rows from a partner slot ending in _data. Network tests register replies on the
 * fixture's service, drive a model coroutine or a page, and then check both the recorded requests
 * and the resulting state; a held reply freezes a request midway. The tests share two temporary
 * directories and a process-wide external opener, so a test that replaces the opener or
 * XDG_CACHE_HOME puts the usual value back.
 */
#include "libraryentry.h"
#include "libraryfixture.h"
#include "failure.h"
#include "libraryfolder.h"
#include "modelchecks.h"
#include "previewfiles.h"
#include "previewtype.h"
#include "samplefiles.h"
#include "waiting.h"
#include "waker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace talvo;
using namespace talvo::test;

namespace {

// QJsonDocument takes an array or an object at the top level, so the text is wrapped in brackets
// and the first element taken out again. The text ["x"] becomes [["x"]] and comes back as an array
// value, which lets a test offer the decoder something that is not an object. Text that does not
// parse gives an undefined value.
QJsonValue parseJson(const QByteArray &text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList names(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out.append(e.name);
    return out;
}

// The name doubles as the path and the four optional fields stay unset, so what a test sees can
// depend on the name and the kind alone. The initialiser is positional and has to follow the order
// of LibraryEntry's fields.
LibraryEntry file(const QString &name, const QString &kind = "file")
{
    return LibraryEntry{name, name, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Pins now to 15:00 UTC on 10 March 2026, with a fixed zone and locale, so that relative dates and
// number formats do not change with the day or the machine. A file modified on 9 March at 10:00
// UTC therefore reads as Yesterday.
DateContext fixedContext()
{
    const QTimeZone utc = QTimeZone::utc();
    return DateContext{QDateTime(QDate(2026, 3, 10), QTime(15, 0), utc), utc,
                       QLocale(QLocale::English, QLocale::UnitedStates)};
}

// The desktop's opener as these tests want it: it notes the copy it is
// handed and answers at once whether an application took it.
QCoro::Task<bool> noteAndAnswer(QList<QUrl> *handedOver, bool opens, QUrl url)
{
    // The URL is taken by value so that the coroutine's frame owns it. The list is borrowed
    // through a bare pointer and has to outlive the task.
    handedOver->append(std::move(url));
    co_return opens;
}
// The lambda is not a coroutine itself: it passes its captures on as arguments, which
// noteAndAnswer's frame copies, so a running task does not lean on the lambda staying alive. The
// list behind the pointer must stay alive for as long as this opener is installed.
LibraryFolder::ExternalOpener noting(QList<QUrl> *handedOver, bool opens = true)
{
    return [handedOver, opens](QUrl url) { return noteAndAnswer(handedOver, opens, std::move(url)); };
}
// The usual opener for the whole class: it claims success and launches nothing. It has no
// captures, so the coroutine has no state that could vanish with the lambda.
LibraryFolder::ExternalOpener openingAnything()
{
    return [](QUrl) -> QCoro::Task<bool> { co_return true; };
}

// Repeats the alphabet, so 28 bytes are a to z followed by a and b, and neighbouring bytes differ.
// The array starts uninitialised, which means the loop has to write each byte; n = 0 gives an
// empty array.
QByteArray filledBytes(qint64 n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

// QFETCH looks a column up by name and type, so renaming or retyping an addColumn line means
// changing the matching QFETCH line in the partner slot too. The check macros return from the slot
// on failure, which is why the order of clean-up and checks matters in the tests that change
// shared state.
class TestLibraryModel : public QObject {
    Q_OBJECT

private:
    // Holds the previews folder for the whole run. Copies from earlier tests may still be in it,
    // so a test that looks at the folder's contents compares with a snapshot taken before or
    // clears it first.
    QTemporaryDir m_cache;
    // Holds the local files that uploads read. It is shared by the tests as well, so the same name
    // in two tests means the same path.
    QTemporaryDir m_files;

    // Writes the bytes to a file of that name, replacing earlier contents, and returns its URL, or
    // an empty URL if the file cannot be opened. The QFile closes as the function returns, so the
    // bytes are flushed before the caller starts an upload that reads them.
    QUrl localFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.path() + "/" + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(bytes);
        return QUrl::fromLocalFile(path);
    }

private slots:
    // Qt Test runs this once before the other slots. The directory is checked first, so the
    // variable is not set to the path of a directory that could not be created, and it is set
    // before a test asks for the previews folder.
    void initTestCase()
    {
        QVERIFY(m_cache.isValid());
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        LibraryFolder::setExternalOpener(openingAnything());
    }

    // Records

    void decode_data()
    {
        // In the expected text a dash stands for an absent optional. The modification time is left
        // out of it, so these rows show that a record with one decodes, not which time comes out.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected"); // name|kind|size|modifiedBy|itemCount

        QTest::newRow("all keys")
            << QByteArray(
                   R"({"name":"a.txt","path":"d/a.txt","kind":"file","size":12,"modifiedAt":"2026-01-01T10:00:00Z","modifiedBy":"agent","itemCount":3,"extra":true})")
            << true << "a.txt|file|12|agent|3";
        QTest::newRow("required only") << QByteArray(R"({"name":"d","path":"d","kind":"dir"})") << true
                                       << "d|dir|-|-|-";
        // An explicit null for an optional key has to mean the same as a missing key, not a
        // decoding error.
        QTest::newRow("nulls are absent")
            << QByteArray(R"({"name":"x","path":"x","kind":"file","size":null,"modifiedBy":null})") << true
            << "x|file|-|-|-";
        QTest::newRow("missing path") << QByteArray(R"({"name":"x","kind":"file"})") << false << "";
        QTest::newRow("name not text") << QByteArray(R"({"name":1,"path":"x","kind":"file"})") << false << "";
        QTest::newRow("size as text") << QByteArray(R"({"name":"x","path":"x","kind":"file","size":"12"})") << false
                                      << "";
        // A size with a fraction is refused rather than cut down to 1.
        QTest::newRow("size fractional") << QByteArray(R"({"name":"x","path":"x","kind":"file","size":1.5})") << false
                                         << "";
        // The largest qint64 is about 9.2e18, so 1e30 has no valid conversion and must be refused
        // before one is tried.
        QTest::newRow("size out of range")
            << QByteArray(R"({"name":"x","path":"x","kind":"file","size":1e30})") << false << "";
        QTest::newRow("itemCount bool") << QByteArray(R"({"name":"x","path":"x","kind":"dir","itemCount":true})")
                                        << false << "";
        // parseJson adds its own brackets, so the decoder receives the array ["x"] here, not the
        // string inside it.
        QTest::newRow("not an object") << QByteArray(R"(["x"])") << false << "";
    }
    // Both outcomes are checked on both paths: a bad record that decodes fails at QVERIFY(ok), and
    // a good one that throws DecodeError fails in the handler.
    void decode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        try {
            const LibraryEntry e = LibraryEntry::decode(parseJson(json));
            QVERIFY(ok);
            // Turns an optional string or number into text, with a dash when it is unset. The type
            // is read through decltype, which does not evaluate *v, so an empty optional is fine
            // there. The choice has to be made with if constexpr because QString::number does not
            // accept a QString and must not be instantiated for one.
            auto opt = [](const auto &v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
                    return v ? *v : QString("-");
                else
                    return v ? QString::number(*v) : QString("-");
            };
            // For the first row the five parts are a.txt, file, 12, agent and 3, which join to
            // a.txt|file|12|agent|3. The unknown key extra has no effect.
            QCOMPARE(QStringList({e.name, e.kind, opt(e.size), opt(e.modifiedBy), opt(e.itemCount)}).join('|'),
                     expected);
        } catch (const DecodeError &) {
            QVERIFY(!ok);
        }
    }

    void decodePage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("with cursor") << QByteArray(R"({"entries":[],"nextCursor":"c1","indexing":true})") << true;
        QTest::newRow("no cursor") << QByteArray(R"({"entries":[{"name":"a","path":"a","kind":"file"}]})") << true;
        // The indexing key may be left out, as the next to last good row shows, but when it is
        // present it has to be a boolean.
        QTest::newRow("indexing not bool") << QByteArray(R"({"entries":[],"indexing":"yes"})") << false;
        QTest::newRow("entries missing") << QByteArray(R"({"nextCursor":"c"})") << false;
        // The second entry has no path and no kind. One such entry refuses the whole page instead
        // of being skipped, so a listing cannot quietly lose a file.
        QTest::newRow("one bad entry") << QByteArray(
                                              R"({"entries":[{"name":"a","path":"a","kind":"file"},{"name":"b"}]})")
                                       << false;
    }
    void decodePage()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        bool decoded = true;
        try {
            LibraryPage::decode(parseJson(json));
        } catch (const DecodeError &) {
            decoded = false;
        }
        QCOMPARE(decoded, ok);
    }

    void icon_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("icon");
        // The kind is decided before the suffix: a folder called photos.png is still a folder.
        QTest::newRow("folder") << "photos.png"
                                << "dir"
                                << "folder";
        QTest::newRow("md upper") << "Plan.MD"
                                  << "file"
                                  << "note";
        QTest::newRow("jpg upper") << "IMG.JPG"
                                   << "file"
                                   << "photo";
        // The last suffix decides, here png over md; the next row has the same two the other way
        // round.
        QTest::newRow("md then png") << "scan.md.png"
                                     << "file"
                                     << "photo";
        QTest::newRow("png then md") << "plan.png.md"
                                     << "file"
                                     << "note";
        QTest::newRow("tar.gz") << "x.tar.gz"
                                << "file"
                                << "file";
        QTest::newRow("no dot") << "README"
                                << "file"
                                << "file";
        // The kind is compared exactly, so DIR is not a folder and the heic suffix picks the icon.
        QTest::newRow("DIR is a file") << "report.heic"
                                       << "DIR"
                                       << "photo";
        // The dot sits before the slash, so it must not give the entry a png suffix.
        QTest::newRow("dot in folder part") << "a.png/readme"
                                            << "file"
                                            << "file";
    }
    void icon()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, icon);
        QCOMPARE(file(name, kind).icon(), icon);
    }

    void subtitle_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("subtitle");
        // A folder's size is not shown in place of a missing item count, hence the 5 that leaves
        // no trace in the result.
        QTest::newRow("folder no count") << entryJson("d", "d", "dir", 5) << "Folder";
        QTest::newRow("folder one") << entryJson("d", "d", "dir", std::nullopt, std::nullopt, std::nullopt, 1)
                                    << "1 item";
        QTest::newRow("folder zero") << entryJson("d", "d", "dir", std::nullopt, std::nullopt, std::nullopt, 0)
                                     << "0 items";
        QTest::newRow("folder many") << entryJson("d", "d", "dir", std::nullopt, std::nullopt, std::nullopt, 12345)
                                     << "12345 items";
        // The count is shown as the service sent it, with no clamping at zero; the singular form
        // is for exactly 1.
        QTest::newRow("folder negative") << entryJson("d", "d", "dir", std::nullopt, std::nullopt, std::nullopt, -2)
                                         << "-2 items";
        // 1500 bytes make 1.5 kB, 9 March is the day before fixedContext's 10 March, and the
        // modifier agent is shown as Talvo. The parts are joined by a middle dot with a space on
        // both sides.
        QTest::newRow("file all parts") << entryJson("a", "a", "file", 1500, "2026-03-09T10:00:00Z", "agent")
                                        << QString::fromUtf8("1.5 kB \u00B7 Yesterday \u00B7 by Talvo");
        // A date that does not parse costs that part and its separator, nothing more: the record
        // still decodes and the size and the modifier stay.
        QTest::newRow("file bad date") << entryJson("a", "a", "file", 2000000, "yesterday", "agent")
                                       << QString::fromUtf8("2 MB \u00B7 by Talvo");
        // The modifier is matched exactly and case counts. Another value, such as Agent here or me
        // in the next row, adds nothing to the line.
        QTest::newRow("Agent is not agent") << entryJson("a", "a", "file", 999, std::nullopt, "Agent") << "999 bytes";
        QTest::newRow("nothing known") << entryJson("a", "a", "file", std::nullopt, "nope", "me") << "";
        QTest::newRow("DIR is a file") << entryJson("a", "a", "DIR", std::nullopt, std::nullopt, std::nullopt, 3) << "";
    }
    void subtitle()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, subtitle);
        // The entry goes through the decoder instead of being built by hand, so an optional that
        // is absent from the JSON reaches subtitle as an unset field.
        QCOMPARE(LibraryEntry::decode(json).subtitle(fixedContext()), subtitle);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("txt") << "notes.txt"
                             << "file"
                             << "notes";
        // Just the last suffix is dropped, so the name keeps its .tar.
        QTest::newRow("tar.gz") << "archive.tar.gz"
                                << "file"
                                << "archive.tar";
        // A dot at the very start does not begin a suffix; dropping one here would leave an empty
        // name.
        QTest::newRow("dot file") << ".env"
                                  << "file"
                                  << ".env";
        QTest::newRow("no dot") << "README"
                                << "file"
                                << "README";
        // An empty suffix is dropped together with its dot, while a name that is nothing but a
        // dot, in the next row, is kept whole.
        QTest::newRow("trailing dot") << "report."
                                      << "file"
                                      << "report";
        QTest::newRow("single dot") << "."
                                    << "file"
                                    << ".";
        // A folder has no suffix to hide: the .2 is part of its name and must stay.
        QTest::newRow("folder") << "release 1.2"
                                << "dir"
                                << "release 1.2";
        // Controls that reorder what follows them are not shown: the name
        // reads in the order it is stored, its real extension last.
        QTest::newRow("right-to-left override") << QString::fromUtf8("invoice\u202Efdp.exe") << "file"
                                                << "invoicefdp";
        // Without the control the name is photo.gpj.exe, and hiding the real suffix .exe leaves
        // photo.gpj. The hidden suffix is the one in stored order, not the one that would appear
        // last on screen.
        QTest::newRow("override in the extension") << QString::fromUtf8("photo.\u202Egpj.exe") << "file"
                                                   << "photo.gpj";
        QTest::newRow("isolates") << QString::fromUtf8("\u2067report\u2069.pdf") << "file"
                                  << "report";
        // Nine controls, U+202A to U+202E and U+2066 to U+2069, stand between ten letters, so one
        // that slipped through would show up in the comparison. The kind is dir to keep suffix
        // handling out of it.
        QTest::newRow("every control") << QString::fromUtf8("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j")
                                       << "dir"
                                       << "abcdefghij";
        // What is removed is the control characters, not right-to-left text: a Hebrew name keeps
        // its letters.
        QTest::newRow("right-to-left letters stay") << QString::fromUtf8("\u05D3\u05D5\u05D7.txt") << "file"
                                                    << QString::fromUtf8("\u05D3\u05D5\u05D7");
    }
    void displayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        QCOMPARE(file(name, kind).displayName(), shown);
    }

    void order_data()
    {
        QTest::addColumn<QStringList>("given"); // "name:kind"
        QTest::addColumn<QStringList>("sorted");
        // Kind comes before name, so b as a folder sorts ahead of a.txt as a file. Within a kind
        // case is ignored; by plain character codes B.txt would come before a.txt.
        QTest::newRow("folders first, case folded")
            << QStringList{"B.txt:file", "b:dir", "a.txt:file", "A:dir"} << QStringList{"A", "b", "a.txt", "B.txt"};
        // With case ignored, notes and Notes are equal, and equal entries must keep the order they
        // were given in. That calls for a stable sort.
        QTest::newRow("equal names keep service order")
            << QStringList{"notes:file", "Notes:file", "b:file"} << QStringList{"b", "notes", "Notes"};
        // Names are compared character by character: at the fifth position 1 is less than 2, so
        // file10 comes before file2.
        QTest::newRow("no numeric order") << QStringList{"file2:file", "file10:file"} << QStringList{"file10", "file2"};
        QTest::newRow("DIR sorts as a file") << QStringList{"z:DIR", "y:dir", "a:file"} << QStringList{"y", "a", "z"};
        // Both names begin with the same accented letter, once as e plus a combining accent and
        // once as a single character. Compared as equal, the next letter decides and a comes
        // before b; compared by raw code, the plain e would put the second name first.
        QTest::newRow("composed equals decomposed")
            << QStringList{QString::fromUtf8("e\u0301b:file"), QString::fromUtf8("\u00E9a:file")}
            << QStringList{QString::fromUtf8("\u00E9a"), QString::fromUtf8("e\u0301b")};
        QTest::newRow("prefix first") << QStringList{"ab:file", "a:file"} << QStringList{"a", "ab"};
    }
    void order()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        QList<LibraryEntry> entries;
        // Splits name:kind at the first colon. The second part runs to the end of the text, so a
        // name in these rows must not contain a colon itself.
        for (const QString &g : given)
            entries.append(file(g.section(':', 0, 0), g.section(':', 1)));
        library::sort(entries);
        QCOMPARE(names(entries), sorted);
        // Checks the comparison against the sorted result: a later neighbour must not precede the
        // one before it. For equal neighbours this also demands a strict comparison, one that says
        // no in both directions. The bound is written as i + 1 so that an empty or one-entry list
        // skips the loop.
        for (int i = 0; i + 1 < entries.size(); ++i)
            QVERIFY(!library::precedes(entries[i + 1], entries[i]));
    }

    void title_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("title");
        QTest::newRow("root") << ""
                              << "Library";
        QTest::newRow("nested") << "Projects/2024/Reports"
                                << "Reports";
        // The title is the last part of the path that is not empty, so a slash at the end does not
        // give an empty title.
        QTest::newRow("trailing slash") << "a/b/"
                                        << "b";
        // With no part left after the slashes, the path counts as the root.
        QTest::newRow("slashes only") << "///"
                                      << "Library";
        // The control goes but .exe stays: a folder's title does not lose a suffix the way a
        // file's display name does.
        QTest::newRow("bidi controls") << QString::fromUtf8("Scans/\u202Efdp.exe")
                                       << "fdp.exe";
    }
    void title()
    {
        QFETCH(QString, folder);
        QFETCH(QString, title);
        QCOMPARE(library::folderTitle(folder), title);
    }

    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 bytes";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("999") << qint64(999) << "999 bytes";
        // Units step by 1000, not 1024, and a whole value has no decimal: 1 kB rather than 1.0 kB.
        QTest::newRow("1000") << qint64(1000) << "1 kB";
        QTest::newRow("830000") << qint64(830000) << "830 kB";
        QTest::newRow("2400000") << qint64(2400000) << "2.4 MB";
        // 999960 bytes are 999.96 kB, which rounds to 1000.0 with one decimal. The unit has to be
        // settled after rounding, or this would read 1,000 kB instead of 1 MB.
        QTest::newRow("rounds up a unit") << qint64(999960) << "1 MB";
        QTest::newRow("grouping") << qint64(12345678901234) << "12.3 TB";
        // The top of the range, 9223372036854775807 bytes, is about 9.22 times 10 to the 18th, so
        // the units must reach EB.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9.2 EB";
    }
    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(library::formatFileSize(bytes, QLocale(QLocale::English, QLocale::UnitedStates)), text);
    }

    // Listing

    void listingRootIsOneRequest()
    {
        LibraryFixture f;
        // The file is served before the folder, so the expected order A, b.txt can come from the
        // model's sorting and not from the reply.
        f.list(filesPage({entryJson("b.txt", "b.txt"), entryJson("A", "A", "dir")}));
        // The spy has to exist before the load, or it would miss the signal. One completed listing
        // is expected to emit it once, with the folder's path as the argument.
        QSignalSpy changed(&f.model, &LibraryModel::entriesChanged);
        run(f.model.load(""));
        const auto requests = f.service.requests("GET", LibraryFixture::filesPath);
        QCOMPARE(requests.size(), 1);
        // The root is the empty path, and the key is still sent with an empty value.
        QCOMPARE(requests[0].query, QByteArray("path=&limit=500"));
        QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer t1"));
        QVERIFY(f.model.isLoaded(""));
        QCOMPARE(names(f.model.entries().value("")), QStringList({"A", "b.txt"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), QString());
    }

    void pagingFollowsCursors()
    {
        LibraryFixture f;
        // Replies registered on the same route are handed out in the order given, so the three
        // requests below get these three pages in turn. The cursor holds a space and a plus on
        // purpose: they must go out as %20 and %2B, since a bare plus is often read back as a
        // space.
        f.list(filesPage({entryJson("c", "Docs/c")}, "cur 1+"));
        // A page without entries does not end the listing; a missing cursor does. Stopping here
        // would lose a and Sub.
        f.list(filesPage({}, "cur2"));
        f.list(filesPage({entryJson("a", "Docs/a"), entryJson("Sub", "Docs/Sub", "dir")}));
        run(f.model.load("Docs"));
        const auto requests = f.service.requests("GET", LibraryFixture::filesPath);
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].query, QByteArray("path=Docs&limit=500"));
        QCOMPARE(requests[1].query, QByteArray("path=Docs&limit=500&cursor=cur%201%2B"));
        QCOMPARE(requests[2].queryValue("cursor"), QString("cur2"));
        // The pages are sorted as one list: c came on the first page and a on the third, with the
        // folder Sub ahead of both.
        QCOMPARE(names(f.model.entries().value("Docs")), QStringList({"Sub", "a", "c"}));
        QVERIFY(!f.model.isLoaded(""));
    }

    void failureKeepsOldListAndSetsError_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("service error") << 0 << "No such folder";
        // The service's own message is stored word for word. The rows with an empty text require
        // just that some message is set, because its wording is not fixed here.
        QTest::newRow("undecodable page") << 1 << "";
        QTest::newRow("dropped connection") << 2 << "";
    }
    void failureKeepsOldListAndSetsError()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        LibraryFixture f;
        f.list(filesPage({entryJson("old", "old")}));
        run(f.model.load(""));
        // Drops the reply that served the old list, so that the next request gets the page
        // registered below.
        f.service.clearRoutes();
        // The first page succeeds and hands out a cursor, so the failure hits the second request.
        // If entries were stored page by page, new would show up in the list; the check for old
        // alone proves that a half-finished listing is thrown away.
        f.list(filesPage({entryJson("new", "new")}, "c1"));
        if (kind == 0)
            f.service.on("GET", LibraryFixture::filesPath, Reply::error(404, "No such folder"));
        else if (kind == 1)
            f.service.on("GET", LibraryFixture::filesPath, Reply::json(QByteArray(R"({"entries":[{"name":1}]})")));
        else
            f.service.on("GET", LibraryFixture::filesPath, Reply::resetConnection());
        run(f.model.load(""));
        QCOMPARE(names(f.model.entries().value("")), QStringList({"old"}));
        QVERIFY(!f.model.errorFor("").isEmpty());
        if (!error.isEmpty())
            QCOMPARE(f.model.errorFor(""), error);

        // The next success starts over from the first page and clears the text.
        f.service.clearRoutes();
        f.list(filesPage({entryJson("again", "again")}));
        // Empties the request log so that at(0) is the first request of the retry. It must carry
        // no cursor: the c1 of the failed listing is not picked up again.
        f.service.clearLog();
        run(f.model.load(""));
        QCOMPARE(f.service.requests().at(0).queryValue("cursor"), QString());
        QCOMPARE(names(f.model.entries().value("")), QStringList({"again"}));
        QVERIFY(f.model.errorFor("").isEmpty());
    }

    void firstFailureLeavesFolderUnloaded()
    {
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::filesPath, Reply::error(500, "Down for now"));
        run(f.model.load("x"));
        // With no earlier list to fall back on, the folder stays unloaded, which keeps a failed
        // folder apart from an empty one. Further down, y is loaded although it has no entries.
        QVERIFY(!f.model.isLoaded("x"));
        QCOMPARE(f.model.errorFor("x"), QString("Down for now"));
        // Another folder's success leaves that text alone.
        f.service.clearRoutes();
        f.list(filesPage({}));
        run(f.model.load("y"));
        QCOMPARE(f.model.errorFor("x"), QString("Down for now"));
        QVERIFY(f.model.isLoaded("y"));
        QVERIFY(f.model.entries().value("y").isEmpty());
    }

    void cancelledListingIsStoredAsText()
    {
        LibraryFixture f;
        // A held reply is not sent until release is called, so the listing is sure to be still in
        // flight when it is cancelled.
        f.service.on("GET", LibraryFixture::filesPath, Reply::json(filesPage({})).hold());
        CancelToken cancel;
        auto done = start(f.model.load("", cancel));
        // Waits until the request has reached the service. Cancelling earlier would test a listing
        // that had not begun its request.
        QTRY_COMPARE(f.service.heldCount(), 1);
        cancel.cancel();
        QTRY_VERIFY(done->done);
        // A cancelled listing ends like a failed one: the task finishes normally and the folder's
        // error holds the text of Cancelled.
        QCOMPARE(f.model.errorFor(""), Cancelled().description());
        QVERIFY(!f.model.isLoaded(""));
    }

    // A listing whose cursors come round again, or that never ends, stops
    // with the listing error and keeps the folder's earlier list.
    void endlessListingStops_data()
    {
        QTest::addColumn<QStringList>("cursors"); // handed out in turn ("" ends)
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("requests");
        // The first reply hands out same, and the second, fetched with that cursor, hands out same
        // again. The repeat is noticed when it arrives, so a third request is not sent.
        QTest::newRow("the same cursor again") << QStringList{"same", "same"} << 1 << 2;
        // The replies carry A, B and then A, so the third one closes the circle. Comparing with
        // just the previous cursor would not catch this; the cursors already seen have to be
        // remembered.
        QTest::newRow("a circle of two") << QStringList{"A", "B", "A", "B"} << 1 << 3;
        QTest::newRow("a circle back to the first") << QStringList{"A", "B", "C", "A"} << 1 << 4;
        // Empty pages with new cursors: neither a repeat nor the entry bound can stop this, so it
        // ends after the sixth page, which still offers a cursor.
        QTest::newRow("more pages than the bound") << QStringList{} << 0 << 6;
        // Four entries a page make 4, 8 and then 12, which passes the bound of ten on the third
        // request.
        QTest::newRow("more entries than the bound") << QStringList{} << 4 << 3;
    }
    void endlessListingStops()
    {
        QFETCH(QStringList, cursors);
        QFETCH(int, pageSize);
        QFETCH(int, requests);
        LibraryFixture f;
        f.list(filesPage({entryJson("old", "old")}));
        run(f.model.load(""));
        f.service.clearRoutes();
        f.service.clearLog();
        // Bounds of six pages and ten entries; with no cursors given, every
        // page hands out a new one.
        f.model.setListingBounds(6, 10);
        int served = 0;
        // The handler holds references to the test's locals. They stay valid because the load
        // below runs to its end before the slot returns.
        f.service.handle("GET", LibraryFixture::filesPath, [&](const RecordedRequest &) {
            QJsonArray entries;
            for (int i = 0; i < pageSize; ++i)
                entries.append(entryJson(QString("e%1-%2").arg(served).arg(i), QString("e%1-%2").arg(served).arg(i)));
            // QStringList::value gives an empty string past the end of the list, and that is sent
            // as no cursor. A model that went on past the expected stop would therefore finish
            // normally, and the request count or the error text would give it away.
            const QString next = cursors.isEmpty() ? QString("c%1").arg(served) : cursors.value(served);
            ++served;
            return Reply::json(filesPage(entries, next.isEmpty() ? std::nullopt : std::optional<QString>(next)));
        });
        run(f.model.load(""));
        QCOMPARE(f.service.count("GET", LibraryFixture::filesPath), requests);
        QCOMPARE(f.model.errorFor(""), LibraryModel::endlessListingText());
        QCOMPARE(names(f.model.entries().value("")), QStringList({"old"}));
    }

    void boundsLeaveRoomForLargeFolders()
    {
        // The bounds are far above a folder of thousands: 5,000 entries in
        // ten pages list whole.
        QVERIFY(LibraryModel::maxListingEntries >= 50'000);
        // A request asks for at most 500 entries, so the page bound times 500 has to reach the
        // entry bound, or large folders would hit the page bound first. The cast makes the product
        // a qsizetype and keeps it from overflowing an int.
        QVERIFY(qsizetype(LibraryModel::maxListingPages) * 500 >= LibraryModel::maxListingEntries);
        LibraryFixture f;
        int served = 0;
        f.service.handle("GET", LibraryFixture::filesPath, [&](const RecordedRequest &) {
            QJsonArray entries;
            for (int i = 0; i < 500; ++i)
                entries.append(entryJson(QString("f%1").arg(served * 500 + i), QString("f%1").arg(served * 500 + i)));
            ++served;
            // The counter has already been raised, so pages one to nine carry the cursors p1 to p9
            // and the tenth carries none. Ten pages of 500 give the 5000 entries checked below,
            // and the numbers in the names run on from page to page.
            return Reply::json(
                filesPage(entries, served < 10 ? std::optional<QString>(QString("p%1").arg(served)) : std::nullopt));
        });
        run(f.model.load(""));
        QVERIFY(f.model.errorFor("").isEmpty());
        QCOMPARE(f.model.entries().value("").size(), 5000);
    }

    void modelGoneMidListing()
    {
        // The test needs a model it can destroy alone, so it builds a second one on the fixture's
        // api. The service and the api have to outlive that model, since the reply arrives after
        // it is gone.
        auto f = std::make_unique<LibraryFixture>();
        f->service.on("GET", LibraryFixture::filesPath, Reply::json(filesPage({})).hold());
        auto model = std::make_unique<LibraryModel>(&f->api);
        auto done = start(model->load(""));
        QTRY_COMPARE(f->service.heldCount(), 1);
        // Destroys the model while its listing waits for the held reply. After the release the
        // task must still finish, which it can do only if it does not rely on the model once it
        // resumes.
        model.reset();
        f->service.release();
        QTRY_VERIFY(done->done);
    }

    // Upload

    void uploadParts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("parts");
        // An empty file still needs one part, of no bytes, because that part carries last=1.
        QTest::newRow("empty") << qint64(0) << QList<qint64>{0};
        QTest::newRow("one byte") << qint64(1) << QList<qint64>{1};
        QTest::newRow("exactly one part") << LibraryModel::chunkSize << QList<qint64>{LibraryModel::chunkSize};
        QTest::newRow("one byte over") << LibraryModel::chunkSize + 1 << QList<qint64>{LibraryModel::chunkSize, 1};
        // A size that is an exact multiple of the part size must not add an empty part at the end;
        // last=1 belongs on the second full part.
        QTest::newRow("two full parts") << 2 * LibraryModel::chunkSize
                                        << QList<qint64>{LibraryModel::chunkSize, LibraryModel::chunkSize};
    }
    void uploadParts()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, parts);
        LibraryFixture f;
        f.service.on("POST", LibraryFixture::uploadPath, Reply::json(QByteArray("{}")));
        f.list(filesPage({entryJson("up file.bin", "Docs/up file.bin")}));
        const QByteArray bytes = filledBytes(size);
        const QUrl url = localFile("up file.bin", bytes);
        // The name contains a space, so the query checks below also cover its encoding. run
        // returns once the parts and the closing listing are done.
        run(f.model.upload({url}, "Docs"));

        const auto requests = f.service.requests("POST", LibraryFixture::uploadPath);
        QCOMPARE(requests.size(), parts.size());
        QByteArray joined;
        QString uploadId;
        for (int k = 0; k < requests.size(); ++k) {
            const auto &r = requests[k];
            const auto items = r.queryItems();
            // Both the number and the order of the query items are pinned. For a file one byte
            // over a part, the requests are part=0 with last=0 and then part=1 with last=1.
            QCOMPARE(items.size(), 5);
            QCOMPARE(items[0], qMakePair(QString("folder"), QString("Docs")));
            QCOMPARE(items[1], qMakePair(QString("name"), QString("up file.bin")));
            QCOMPARE(items[2].first, QString("uploadId"));
            QCOMPARE(items[3], qMakePair(QString("part"), QString::number(k)));
            QCOMPARE(items[4], qMakePair(QString("last"), QString(k == requests.size() - 1 ? "1" : "0")));
            // The id is made by the client, so its value cannot be known beforehand. The first
            // part's id is remembered and the others must repeat it; the check on its form comes
            // after the loop.
            if (k == 0)
                uploadId = items[2].second;
            QCOMPARE(items[2].second, uploadId);
            QCOMPARE(r.header("content-type"), QByteArray("application/octet-stream"));
            QCOMPARE(r.body.size(), parts[k]);
            joined += r.body;
        }
        QVERIFY(QRegularExpression("^up_[0-9a-f]{32}$").match(uploadId).hasMatch());
        // Joins the bodies in the order they arrived, so a lost, repeated or shifted byte shows as
        // a difference from the source.
        QCOMPARE(joined, bytes);
        // The closing listing comes after the last part.
        QCOMPARE(f.service.requests().last().method, QByteArray("GET"));
        QCOMPARE(f.service.requests().last().queryValue("path"), QString("Docs"));
        QVERIFY(f.model.uploading().isEmpty());
        QCOMPARE(names(f.model.entries().value("Docs")), QStringList({"up file.bin"}));
    }

    void failedPartStopsThatFileOnly()
    {
        LibraryFixture f;
        int posts = 0;
        f.service.handle("POST", LibraryFixture::uploadPath, [&](const RecordedRequest &r) {
            ++posts;
            // first.bin has three parts and the second is refused. Part 2 must then not be sent,
            // while second.bin, which has its own name, goes through.
            if (r.queryValue("name") == "first.bin" && r.queryValue("part") == "1")
                return Reply::error(413, "Too large for now");
            return Reply::json(QByteArray("{}"));
        });
        // The closing listing fails as well, to show that its error does not overwrite the
        // upload's.
        f.service.on("GET", LibraryFixture::filesPath, Reply::error(503, "Listing down"));
        const QUrl first = localFile("first.bin", filledBytes(3 * LibraryModel::chunkSize));
        const QUrl second = localFile("second.bin", filledBytes(10));
        QStringList seenUploading;
        connect(&f.model, &LibraryModel::uploadingChanged, this,
                [&] { seenUploading.append(f.model.uploading().join(',')); });
        // An upload's failure does not come out as an exception: run returns and the outcome is
        // read from failureFor.
        run(f.model.upload({first, second}, ""));

        const auto requests = f.service.requests("POST", LibraryFixture::uploadPath);
        QCOMPARE(requests.size(), 3); // first: parts 0 and 1; second: part 0
        QCOMPARE(requests[0].queryValue("part"), QString("0"));
        QCOMPARE(requests[1].queryValue("part"), QString("1"));
        QCOMPARE(requests[2].queryValue("name"), QString("second.bin"));
        QCOMPARE(requests[2].queryValue("last"), QString("1"));
        // The id belongs to one file, not to one call of upload, so the two files of this call
        // must differ in it.
        QVERIFY(requests[2].queryValue("uploadId") != requests[0].queryValue("uploadId"));
        // The upload's failure and the closing listing's are both kept.
        QCOMPARE(f.model.failureFor(""), QString("first.bin didn't upload: Too large for now"));
        QCOMPARE(f.model.errorFor(""), QString("Listing down"));
        // The names are recorded at each change signal. The empty text between the two shows that
        // files go one after another, and that a failed file leaves the list just as a finished
        // one does.
        QCOMPARE(seenUploading, QStringList({"first.bin", "", "second.bin", ""}));
    }

    void folderOrMissingFileSendsNothing_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder") << true;
        QTest::newRow("a missing file") << false;
    }
    void folderOrMissingFileSendsNothing()
    {
        QFETCH(bool, folder);
        LibraryFixture f;
        f.list(filesPage({}));
        QString path = m_files.path() + "/thing";
        if (folder)
            QVERIFY(QDir().mkpath(path));
        run(f.model.upload({QUrl::fromLocalFile(path)}, "Docs"));
        // Nothing is posted for a path that cannot be read as a file, yet the closing listing
        // still runs, so the folder on screen is brought up to date in any case.
        QCOMPARE(f.service.count("POST", LibraryFixture::uploadPath), 0);
        QCOMPARE(f.service.count("GET", LibraryFixture::filesPath), 1);
        // Just the start of the message is compared, because the reason after it depends on what
        // went wrong with the path.
        QVERIFY(f.model.failureFor("Docs").startsWith("thing didn't upload: "));
        QVERIFY(f.model.errorFor("Docs").isEmpty());
    }

    // A failed upload or delete stays after the listing that ends it, until
    // it is dismissed or the next upload or delete in the folder starts.
    void failureStaysUntilDismissedOrNextAction()
    {
        LibraryFixture f;
        f.list(filesPage({entryJson("a.txt", "Docs/a.txt")}));
        f.service.on("POST", LibraryFixture::uploadPath, Reply::error(415, "That kind of file cannot be stored."));
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::error(403, "Not yours"));
        // Besides the listing's own signal there is one for failures. Its argument is the folder,
        // checked below after the dismissal.
        QSignalSpy changed(&f.model, &LibraryModel::failuresChanged);
        run(f.model.upload({localFile("song.flac", "x")}, "Docs"));
        QCOMPARE(f.model.failureFor("Docs"), QString("song.flac didn't upload: That kind of file cannot be stored."));
        QVERIFY(f.model.errorFor("Docs").isEmpty()); // the closing listing succeeded
        QVERIFY(f.model.failureFor("").isEmpty());
        f.model.dismissFailure("Docs");
        QVERIFY(f.model.failureFor("Docs").isEmpty());
        QCOMPARE(changed.last().at(0).toString(), QString("Docs"));

        // Registers a failure again, this time from a delete, so that the upload below has
        // something to take away. A delete's message is the service's text without a file name in
        // front.
        run(f.model.remove(LibraryEntry::decode(entryJson("a.txt", "Docs/a.txt")), "Docs"));
        QCOMPARE(f.model.failureFor("Docs"), QString("Not yours"));
        // The next action takes the failure away as it starts.
        f.service.set("POST", LibraryFixture::uploadPath, Reply::json(QByteArray("{}")).hold());
        auto done = start(f.model.upload({localFile("b.txt", "b")}, "Docs"));
        // Checked before the reply is released, so the text can have gone only because the action
        // started, not because it succeeded.
        QVERIFY(f.model.failureFor("Docs").isEmpty());
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(done->done);
        QVERIFY(f.model.failureFor("Docs").isEmpty());
    }

    void emptyUploadOnlyLists()
    {
        LibraryFixture f;
        f.list(filesPage({}));
        // With no files there is no failure to report and nothing to post; what remains is the one
        // closing listing.
        run(f.model.upload({}, "A/B"));
        QCOMPARE(f.service.requests().size(), 1);
        QCOMPARE(f.service.requests()[0].queryValue("path"), QString("A/B"));
    }

    void sameNamesLeaveUploadingTogether()
    {
        LibraryFixture f;
        // Both uploads have to be in flight at the same time, which the held reply ensures;
        // otherwise the first could finish before the second begins.
        f.service.on("POST", LibraryFixture::uploadPath, Reply::json(QByteArray("{}")).hold());
        f.list(filesPage({}));
        const QUrl a = localFile("same.txt", "a");
        QDir().mkpath(m_files.path() + "/other");
        QFile b(m_files.path() + "/other/same.txt");
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("b");
        // Closed before the upload starts, so that the byte is in the file when the model reads
        // it.
        b.close();
        auto one = start(f.model.upload({a}, ""));
        auto two = start(f.model.upload({QUrl::fromLocalFile(b.fileName())}, ""));
        QTRY_COMPARE(f.service.heldCount(), 2);
        // The names form a list, not a set: two files of the same name from different folders take
        // two places, and both places must be free at the end.
        QCOMPARE(f.model.uploading(), QStringList({"same.txt", "same.txt"}));
        f.service.release();
        QTRY_VERIFY(one->done && two->done);
        QVERIFY(f.model.uploading().isEmpty());
    }

    // Download

    void downloadIsPrivate()
    {
        LibraryFixture f;
        // The reply offers a new token in its header. A download must not take it over, so the
        // api's token is still t1 afterwards.
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::bytes("hello", "text/plain").header("set-auth-token", "t9"));
        const LibraryEntry entry = LibraryEntry::decode(entryJson("notes.txt", "Docs/notes.txt"));
        const QUrl first = run(f.model.download(entry));
        const QUrl second = run(f.model.download(entry));

        const auto r = f.service.last("GET", LibraryFixture::contentPath);
        QCOMPARE(r.query, QByteArray("path=Docs/notes.txt&download=1"));
        QCOMPARE(f.api.token(), std::optional<QString>("t1")); // not a JSON send: nothing rotates

        QVERIFY(first.isLocalFile());
        // The same entry is downloaded twice, and the copies must not share a path: removing one
        // would otherwise take the other with it. The difference lies in the folder, since both
        // files keep the name notes.txt.
        QVERIFY(first != second);
        for (const QUrl &u : {first, second}) {
            const QFileInfo info(u.toLocalFile());
            QCOMPARE(info.fileName(), QString("notes.txt"));
            QVERIFY(info.absoluteFilePath().startsWith(m_cache.path() + "/"));
            QFile copy(info.absoluteFilePath());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("hello"));
            // Masks out the three execute bits and expects none of them. The other permission bits
            // are not checked here.
            QCOMPARE(int(copy.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)),
                     0);
            // The copy's folder and the previews folder are this user's only.
            QCOMPARE(QFileInfo(info.absolutePath()).absolutePath(), PreviewFiles::root());
            for (const QString &dir : {info.absolutePath(), PreviewFiles::root()}) {
                // lstat does not follow a symbolic link, so a link to a directory fails the
                // S_ISDIR check where stat would let it pass.
                struct stat st {};
                QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
                QVERIFY(S_ISDIR(st.st_mode));
                // The lowest nine bits are compared in full: the owner may read, write and enter,
                // and group and others get nothing. A looser folder fails even if the file inside
                // is private.
                QCOMPARE(int(st.st_mode & 0777), 0700);
            }
            // The folder's name has the form of a UUID in upper case without braces, which is what
            // keeps copies of the same file apart.
            QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(QFileInfo(info.absolutePath()).fileName())
                        .hasMatch());
        }
    }

    void downloadNameCannotEscape_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName"); // empty: the download fails
        // What counts is the part after the last slash, so the directories in front of it are
        // dropped and not created.
        QTest::newRow("slash") << "a/b.txt"
                               << "b.txt";
        QTest::newRow("dot dot walk") << "../../evil.txt"
                                      << "evil.txt";
        // Nothing follows the slash, so there is no name to give the copy and the download fails.
        // The next rows do the same for names that mean a directory.
        QTest::newRow("ends in slash") << "dir/"
                                       << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("after slash dot dot") << "x/.."
                                             << "";
        // The copy's name is the one the preview, the desktop's application
        // and "Save a Copy…" show: without the controls that reorder it.
        QTest::newRow("bidi controls") << QString::fromUtf8("invoice\u202Efdp.exe")
                                       << "invoicefdp.exe";
        QTest::newRow("only bidi controls") << QString::fromUtf8("\u202E\u2066")
                                            << "";
        // The raw name is not equal to two dots, but it is once the control has been removed. The
        // test for forbidden names therefore has to look at the cleaned name, not the stored one.
        QTest::newRow("dot dot behind controls") << QString::fromUtf8(".\u202E.")
                                                 << "";
    }
    void downloadNameCannotEscape()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("x", "application/octet-stream"));
        const LibraryEntry entry = LibraryEntry::decode(entryJson(name, "p"));
        auto done = finish(f.model.download(entry));
        // A name that cannot be used is refused before anything is fetched, which the zero request
        // count shows.
        if (fileName.isEmpty()) {
            QVERIFY(done.error);
            QCOMPARE(f.service.count("GET", LibraryFixture::contentPath), 0);
            return;
        }
        QVERIFY2(done.value, qPrintable(done.errorText()));
        const QFileInfo info(done.value->toLocalFile());
        QCOMPARE(info.fileName(), fileName);
        // The copy lies exactly one folder below the root, whatever directories the name
        // contained.
        QCOMPARE(QFileInfo(info.absolutePath()).absolutePath(), PreviewFiles::root());
    }

    void downloadErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("json error") << QByteArray(R"({"error":{"message":"Gone away"}})") << "Gone away";
        // A body that is not JSON has no message to show, so a general sentence takes its place
        // instead of the raw markup. The status is still reported.
        QTest::newRow("not json") << QByteArray("<html>") << "Something went wrong. Try again.";
    }
    void downloadErrors()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::contentPath, Reply::withStatus(404, body));
        // The root may still hold copies from earlier tests, so the listing before and after is
        // compared instead of expecting an empty folder.
        const QStringList before = QDir(PreviewFiles::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        auto done = finish(f.model.download(LibraryEntry::decode(entryJson("a.txt", "a.txt"))));
        const auto error = done.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->status(), 404);
        QCOMPARE(error->message(), message);
        // Nothing is left behind for a failed download.
        QCOMPARE(QDir(PreviewFiles::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    }

    void fileLargerThanFreeSpaceIsNotFetched()
    {
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("x", "application/octet-stream"));
        const QStringList before = QDir(PreviewFiles::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const auto free = PreviewFiles::freeBytes();
        QVERIFY(free);
        // Well over what is free: other processes write and delete files on
        // the same disk while the test runs.
        const qint64 size = *free + (qint64(1) << 30);
        // The size that matters is the one in the entry, free space plus 2 to the 30th bytes; the
        // service would send a single byte. The refusal has to come before the request, so the
        // count stays at zero.
        auto done = finish(f.model.download(LibraryEntry::decode(entryJson("big.iso", "big.iso", "file", size))));
        QVERIFY(done.errorAs<NoRoomForPreview>());
        QCOMPARE(done.errorText(), NoRoomForPreview().description());
        QCOMPARE(f.service.count("GET", LibraryFixture::contentPath), 0);
        QCOMPARE(QDir(PreviewFiles::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    }

    void previewFolderRefusesALink()
    {
        // A symbolic link where the previews folder should be is never used:
        // nothing is fetched.
        QTemporaryDir cache;
        QTemporaryDir elsewhere;
        // This is the place where the previews folder is expected: the cache directory, then the
        // application's name, then previews. The parent must exist before the link can be made in
        // it.
        const QString app = cache.path() + "/" + QCoreApplication::applicationName();
        QVERIFY(QDir().mkpath(app));
        QVERIFY(QFile::link(elsewhere.path(), app + "/previews"));
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        const QString root = PreviewFiles::root();
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("x", "text/plain"));
        auto done = finish(f.model.download(LibraryEntry::decode(entryJson("a.txt", "a.txt"))));
        // The variable is put back before the checks, because a failing check returns from the
        // slot and would leave the later tests with a cache directory that is about to be deleted.
        // That is why root and the download's result are stored first.
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        QVERIFY(root.isEmpty());
        QVERIFY(done.error);
        QCOMPARE(f.service.count("GET", LibraryFixture::contentPath), 0);
        // Shows that the link was not followed: neither a folder nor a copy appeared at its
        // target.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    // Delete

    void deleteThenLists_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("success") << false;
        QTest::newRow("failure") << true;
    }
    void deleteThenLists()
    {
        QFETCH(bool, fails);
        LibraryFixture f;
        f.list(filesPage({entryJson("a.txt", "Docs/a.txt")}));
        // Loads the folder first so that there is a list in place when the delete runs; the log is
        // then emptied so that just the delete and its closing listing are counted.
        run(f.model.load("Docs"));
        f.service.clearLog();
        f.service.on("DELETE", LibraryFixture::filesPath,
                     fails ? Reply::error(403, "Not yours") : Reply::json(QByteArray("{}")));
        run(f.model.remove(LibraryEntry::decode(entryJson("a.txt", "Docs/a.txt")), "Docs"));
        QCOMPARE(f.service.requests().size(), 2);
        QCOMPARE(f.service.requests()[0].method, QByteArray("DELETE"));
        // The query carries the entry's full path, not its name, and the slash in it is sent as it
        // is.
        QCOMPARE(f.service.requests()[0].query, QByteArray("path=Docs/a.txt"));
        QCOMPARE(f.service.requests()[1].method, QByteArray("GET"));
        // The delete's own failure goes to failureFor. The listing after it succeeds in both rows,
        // so errorFor stays empty.
        QCOMPARE(f.model.failureFor("Docs"), fails ? QString("Not yours") : QString());
        QVERIFY(f.model.errorFor("Docs").isEmpty());
        QCOMPARE(names(f.model.entries().value("Docs")), QStringList({"a.txt"})); // the service still has it
    }

    // Search and the folder page state

    void search_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("visible");
        // Spaces and the tab around the text are dropped, leaving rep, which is found in Reports
        // and in the middle of Quarterly Report.pdf. The folder comes first, as in the unfiltered
        // list.
        QTest::newRow("trimmed, folders and files") << ""
                                                    << " \trep  " << QStringList{"Reports", "Quarterly Report.pdf"};
        // The path Reports/notes.txt contains rep but the name does not, so nothing matches.
        QTest::newRow("path not searched") << "Reports"
                                           << "rep" << QStringList{};
        QTest::newRow("spaces only list all") << "Reports"
                                              << "   " << QStringList{"notes.txt"};
        QTest::newRow("case insensitive") << ""
                                          << "QUARTERLY" << QStringList{"Quarterly Report.pdf"};
        // The accented name does not match the plain word, although the entry's path is exactly
        // cafe. The row covers both the accent rule and the rule that paths are not searched.
        QTest::newRow("accents count") << ""
                                       << "cafe" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, folder);
        QFETCH(QString, search);
        QFETCH(QStringList, visible);
        LibraryFixture f;
        f.service.handle("GET", LibraryFixture::filesPath, [](const RecordedRequest &r) {
            if (r.queryValue("path") == "Reports")
                return Reply::json(filesPage({entryJson("notes.txt", "Reports/notes.txt")}));
            return Reply::json(filesPage({entryJson("Quarterly Report.pdf", "Quarterly Report.pdf"),
                                          entryJson("Reports", "Reports", "dir"),
                                          entryJson(QString::fromUtf8("Caf\u00E9.txt"), "cafe")}));
        });
        LibraryFolder page;
        talvo::test::ModelChecks checks{page.rows()};
        page.setModel(&f.model);
        page.setFolder(folder);
        // Choosing a model and a folder does not load anything; appeared starts the listing.
        QVERIFY(!page.loaded());
        page.appeared();
        QTRY_VERIFY(page.loaded());
        page.setSearch(search);
        QStringList shown;
        for (const auto &e : page.rows()->entries())
            shown.append(e.name);
        QCOMPARE(shown, visible);
        // With a search text and no matches, the empty page speaks of the search rather than of an
        // empty folder, and it has a title but no message.
        if (visible.isEmpty()) {
            QCOMPARE(page.emptyIcon(), QString("search"));
            QCOMPARE(page.emptyTitle(), QString("No matches"));
            QVERIFY(page.emptyMessage().isEmpty());
        }
    }

    void pageGoingAwayCancelsItsListing()
    {
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::filesPath, Reply::json(filesPage({})).hold());
        auto page = std::make_unique<LibraryFolder>();
        talvo::test::ModelChecks checks{page->rows()};
        page->setModel(&f.model);
        page->setFolder("Docs");
        page->appeared();
        // The listing must have reached the service before the page goes, so that there is a
        // request to cancel.
        QTRY_COMPARE(f.service.heldCount(), 1);
        page.reset();
        // The page is gone but the model lives on, so the end of the listing can be seen there as
        // the folder's error.
        QTRY_VERIFY(!f.model.errorFor("Docs").isEmpty());
        QCOMPARE(f.model.errorFor("Docs"), Cancelled().description());
    }

    // What opening a file does, told from its content: shown in the preview
    // window, handed to the desktop's application (documents only, under a
    // name that says their type, never executable), or offered for saving.
    void openFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind"); // the preview window's; empty: none
        QTest::addColumn<QString>("opened"); // the name the desktop's application gets; empty: none
        namespace samples = talvo::test::samples;
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        QTest::newRow("text") << "a.txt" << QByteArray("hello there") << "text"
                              << "";
        // The bytes are a PNG under a .jpg name. It is shown as an image all the same, because the
        // content decides, and the next row does so with no suffix at all.
        QTest::newRow("a picture") << "beach.jpg" << png << "image"
                                   << "";
        QTest::newRow("a picture under another name") << "beach" << png << "image"
                                                      << "";
        QTest::newRow("pdf") << "a.pdf" << samples::pdf({"Hello"}) << "pdf"
                             << "";
        QTest::newRow("opendocument") << "Letter.odt" << samples::odt("Dear Ana") << ""
                                      << "Letter.odt";
        // The suffix .desktop does not fit the content, so .odt is added after it. The desktop
        // then goes by the last suffix and sees a document, not a launcher.
        QTest::newRow("opendocument named as a desktop entry") << "Letter.desktop" << samples::odt("x") << ""
                                                               << "Letter.desktop.odt";
        QTest::newRow("office document told by its name") << "Report.docx" << samples::docx("x") << ""
                                                          << "Report.docx";
        // The content is recognised as audio and the name has no suffix, so one is added for the
        // application to go by.
        QTest::newRow("audio without a suffix") << "voice" << samples::mp3() << ""
                                                << "voice.mp3";
        QTest::newRow("a shell script is text") << "install.sh" << samples::shellScript() << "text"
                                                << "";
        // The name promises a PDF, but the content is text, so it is shown as text and is not
        // handed to the desktop.
        QTest::newRow("a desktop entry named as a pdf") << "Invoice.pdf" << samples::desktopEntry() << "text"
                                                        << "";
        QTest::newRow("a script named as a picture") << "cat.png" << samples::shellScript() << "text"
                                                     << "";
        QTest::newRow("linux program") << "tool" << samples::elf() << "other"
                                       << "";
        QTest::newRow("appimage") << "Editor.AppImage" << samples::appImage() << "other"
                                  << "";
        QTest::newRow("windows program") << "Setup.exe" << samples::windowsExe() << "other"
                                         << "";
        QTest::newRow("debian package") << "helper.deb" << samples::deb() << "other"
                                        << "";
        QTest::newRow("java archive") << "Game.jar" << samples::jar() << "other"
                                      << "";
        // A jar is a zip archive, and so is a docx. With a document's name this one goes to the
        // desktop as a document, whereas the same bytes under Game.jar are offered for saving.
        QTest::newRow("java archive named as a document") << "Game.docx" << samples::jar() << ""
                                                          << "Game.docx";
        QTest::newRow("zip") << "photos.zip" << samples::zip({{"a.txt", "x"}}) << "other"
                             << "";
        // PostScript is a program, whichever name or flavour it comes in.
        QTest::newRow("eps") << "Figure.eps" << samples::eps() << "other"
                             << "";
        QTest::newRow("eps without a suffix") << "figure" << samples::eps() << "other"
                                              << "";
        QTest::newRow("eps named as a picture") << "figure.png" << samples::eps() << "other"
                                                << "";
        QTest::newRow("postscript") << "Print.ps" << samples::postScript() << "other"
                                    << "";
        // PostScript is readable as text, so this row makes sure that it is recognised before the
        // text preview can claim it.
        QTest::newRow("postscript named as text") << "notes.txt" << samples::postScript() << "other"
                                                  << "";
        // A playlist shows its addresses; nothing fetches them.
        QTest::newRow("m3u playlist") << "Radio.m3u" << samples::m3u() << "text"
                                      << "";
        QTest::newRow("m3u playlist named as audio") << "song.mp3" << samples::m3u() << "text"
                                                     << "";
        QTest::newRow("hls stream list") << "stream.m3u8" << samples::m3u8() << "text"
                                         << "";
        QTest::newRow("pls playlist") << "Radio.pls" << samples::pls() << "text"
                                      << "";
    }
    void openFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, opened);
        LibraryFixture f;
        f.list(filesPage({entryJson(name, "d/" + name), entryJson("Sub", "d/Sub", "dir")}));
        // Held so that the state while the file is being fetched can be looked at before the
        // content arrives.
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(body, "application/octet-stream").hold());
        QList<QUrl> handedOver;
        LibraryFolder::setExternalOpener(noting(&handedOver));
        LibraryFolder page;
        talvo::test::ModelChecks checks{page.rows()};
        page.setModel(&f.model);
        page.setFolder("d");
        run(f.model.load("d"));
        QSignalSpy pushed(&page, &LibraryFolder::folderOpened);
        // A folder is announced with a signal and not fetched, so opening stays empty. The file
        // below takes the other path.
        page.open("d/Sub");
        QCOMPARE(pushed.size(), 1);
        QCOMPARE(pushed[0][0].toString(), QString("d/Sub"));
        QVERIFY(page.opening().isEmpty());

        page.open("d/" + name);
        // The path is set as soon as open returns, before a reply can have come, and is cleared
        // once the file has been dealt with.
        QCOMPARE(page.opening(), "d/" + name);
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(page.opening().isEmpty());
        // The opener installed above points at a local list, so it is replaced before the checks
        // below, which leave the slot when they fail.
        LibraryFolder::setExternalOpener(openingAnything());
        QCOMPARE(page.previewKind(), kind);
        // The preview's URL and its kind go together: either both are set or both are empty.
        QCOMPARE(page.preview().isEmpty(), kind.isEmpty());
        if (!kind.isEmpty())
            QCOMPARE(page.previewTitle(), name);
        if (kind == "text")
            QCOMPARE(page.previewText(), QString::fromUtf8(body));
        // A file goes either to the preview or to the desktop, and the offered-for-saving kind
        // counts as a preview. One open hands over at most one copy.
        QCOMPARE(handedOver.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty()) {
            const QFileInfo copy(handedOver[0].toLocalFile());
            QCOMPARE(copy.fileName(), opened);
            QCOMPARE(QFileInfo(copy.absolutePath()).absolutePath(), PreviewFiles::root());
            QCOMPARE(int(copy.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)),
                     0);
            QFile file(copy.absoluteFilePath());
            // The copy has the service's exact bytes, even where its name was extended.
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        }
    }

    // A document the desktop cannot open (no application for it, or one that
    // fails) shows in the preview window, which says so and offers to save
    // it; one the desktop opens shows nothing here. An answer that comes once
    // another file has opened changes nothing, and its copy goes.
    void documentTheDesktopCannotOpen_data()
    {
        QTest::addColumn<QString>("desktop"); // what the desktop's opener does
        QTest::addColumn<bool>("offered"); // the window offers to save it

        QTest::newRow("an application opens it") << "opens" << false;
        QTest::newRow("no application for it") << "declines" << true;
        QTest::newRow("the opener fails") << "throws" << true;
        QTest::newRow("no application, once another file shows") << "declines late" << false;
    }
    void documentTheDesktopCannotOpen()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, offered);
        // Starts without copies from other tests.
        PreviewFiles::clearAll();
        LibraryFixture f;
        f.list(filesPage({entryJson("Letter.odt", "Letter.odt"), entryJson("a.txt", "a.txt")}));
        const QByteArray letter = samples::odt("Dear Ana");
        // One handler serves both files and tells them apart by path. The letter is captured by
        // value, so the handler holds its own copy.
        f.service.handle("GET", LibraryFixture::contentPath, [letter](const RecordedRequest &r) {
            return r.queryValue("path") == "a.txt" ? Reply::bytes("fine", "text/plain")
                                                   : Reply::bytes(letter, "application/octet-stream");
        });
        QList<QUrl> handedOver;
        Waker answer;
        if (desktop == "opens")
            LibraryFolder::setExternalOpener(noting(&handedOver, true));
        else if (desktop == "declines")
            LibraryFolder::setExternalOpener(noting(&handedOver, false));
        else if (desktop == "throws")
            LibraryFolder::setExternalOpener([&handedOver](QUrl url) -> QCoro::Task<bool> {
                // The coroutine is an inner lambda without captures that gets its state as
                // arguments. Arguments are copied into the coroutine's frame, while captures would
                // be reached through the lambda object, which may be gone when the coroutine
                // resumes.
                return [](QList<QUrl> *handed, QUrl url) -> QCoro::Task<bool> {
                    handed->append(url);
                    throw Failure(QStringLiteral("The opener broke."));
                    // Not reached, but it is what makes the lambda a coroutine. The exception is
                    // thus kept in the task and comes out when the task is awaited; without this
                    // line the call itself would throw.
                    co_return true;
                }(&handedOver, std::move(url));
            });
        else
            LibraryFolder::setExternalOpener([&handedOver, &answer](QUrl url) {
                return [](QList<QUrl> *handed, Waker *answer, QUrl url) -> QCoro::Task<bool> {
                    handed->append(url);
                    // Keeps the opener's answer back until the test wakes it, so that another file
                    // can be opened in between; the answer is then a refusal.
                    co_await answer->wait();
                    co_return false;
                }(&handedOver, &answer, std::move(url));
            });
        LibraryFolder page;
        page.setModel(&f.model);
        page.setFolder("");
        run(f.model.load(""));

        page.open("Letter.odt");
        QTRY_COMPARE(handedOver.size(), 1);
        // opening is cleared once the copy has been handed over. In the late case this happens
        // while the opener has still not answered, so a slow application does not block the page.
        QTRY_VERIFY(page.opening().isEmpty());
        const QString copy = handedOver[0].toLocalFile();
        if (desktop == "declines late") {
            page.open("a.txt");
            QTRY_COMPARE(page.previewKind(), QString("text"));
            // The refusal arrives when a.txt is already showing. It must not replace that preview,
            // and since the letter's copy is of no further use, the file has to go.
            answer.wake();
            QTRY_VERIFY(!QFile::exists(copy));
            QCOMPARE(page.previewKind(), QString("text"));
            QCOMPARE(page.previewTitle(), QString("a.txt"));
            QVERIFY(!page.desktopCouldNotOpen());
        } else if (offered) {
            QTRY_COMPARE(page.previewKind(), QString("other"));
            QVERIFY(page.desktopCouldNotOpen());
            // The window shows the very copy that was handed over, so nothing has to be fetched a
            // second time. A refusal by the desktop is also not a failure of the page, hence the
            // empty failure text.
            QCOMPARE(page.preview(), handedOver[0]);
            QCOMPARE(page.previewTitle(), QString("Letter.odt"));
            QVERIFY(!page.previewTypeName().isEmpty());
            QVERIFY(page.failureText().isEmpty());
            // Saved, it is the file as the library holds it.
            QTemporaryDir target;
            page.saveCopy(QUrl::fromLocalFile(target.path()));
            // Saving ends by closing the preview, so an empty preview URL is the sign that the
            // copy has been written.
            QTRY_VERIFY(page.preview().isEmpty());
            QCOMPARE(page.saveError(), QString());
            QFile saved(target.path() + "/Letter.odt");
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), letter);
            QVERIFY(!QFile::exists(copy));
            QVERIFY(!page.desktopCouldNotOpen());
        } else {
            // That nothing appears cannot be waited for as a condition, so the test lets some time
            // pass and then checks that the preview is still empty.
            waitWhileNothingMoreShouldHappen(50);
            QVERIFY(page.preview().isEmpty());
            QVERIFY(!page.desktopCouldNotOpen());
            // The application reads the copy after the opener has answered.
            QVERIFY(QFile::exists(copy));
        }
        // The openers above refer to the list and the waker of this slot, so they must not stay
        // installed after it returns.
        LibraryFolder::setExternalOpener(openingAnything());
    }

    // A file that cannot be fetched says so in the page's failure line, with
    // the service's own words, until it is dismissed or another file opens.
    void failedOpenSaysSo()
    {
        LibraryFixture f;
        f.list(filesPage({entryJson("broken.bin", "broken.bin"), entryJson("a.txt", "a.txt")}));
        // Fails for one path and answers for the other, so that both results can be had in the
        // same folder.
        f.service.handle("GET", LibraryFixture::contentPath, [](const RecordedRequest &r) {
            return r.queryValue("path") == "a.txt" ? Reply::bytes("fine", "text/plain") : Reply::error(500, "Boom");
        });
        LibraryFolder page;
        page.setModel(&f.model);
        run(f.model.load(""));
        page.setFolder("");
        page.open("broken.bin");
        QTRY_VERIFY(page.opening().isEmpty());
        QVERIFY(page.preview().isEmpty());
        QCOMPARE(page.failureText(), QString("broken.bin didn't open: Boom"));
        page.dismissFailure();
        QVERIFY(page.failureText().isEmpty());

        // Brings the failure back, so that the next open has something to clear. The text must be
        // gone right after that call, without waiting for a.txt to arrive.
        page.open("broken.bin");
        QTRY_VERIFY(!page.failureText().isEmpty());
        page.open("a.txt");
        QVERIFY(page.failureText().isEmpty());
        QTRY_COMPARE(page.previewKind(), QString("text"));
    }

    // A file larger than the free space says so in one sentence, which stays
    // until it is dismissed.
    void openLargerThanFreeSpaceSaysSo()
    {
        LibraryFixture f;
        // The size is 2 to the 60th bytes, far more than a usual disk has free, and no content
        // reply is registered because the request must not be made.
        f.list(filesPage({entryJson("big.iso", "big.iso", "file", qint64(1) << 60)}));
        LibraryFolder page;
        page.setModel(&f.model);
        page.setFolder("");
        run(f.model.load(""));
        page.open("big.iso");
        QTRY_VERIFY(page.opening().isEmpty());
        // The message is the error's own sentence, without the file name and the words didn't open
        // that other failures get in front.
        QCOMPARE(page.failureText(), NoRoomForPreview().description());
        QVERIFY(page.preview().isEmpty());
        QCOMPARE(f.service.count("GET", LibraryFixture::contentPath), 0);
        page.dismissFailure();
        QVERIFY(page.failureText().isEmpty());
    }

    // A preview's copy goes when the preview closes, when another file takes
    // its place and when the page goes.
    void previewCopiesGoWithTheirPreview()
    {
        // The last check expects an empty root, so copies left by other tests have to go first.
        PreviewFiles::clearAll();
        LibraryFixture f;
        f.list(filesPage({entryJson("a.txt", "a.txt"), entryJson("b.txt", "b.txt")}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("text", "text/plain"));
        auto page = std::make_unique<LibraryFolder>();
        page->setModel(&f.model);
        page->setFolder("");
        run(f.model.load(""));
        // Opens a file and returns the path of its copy, or an empty string if it does not show in
        // time. The title has to be checked as well: while b.txt is being fetched the preview of
        // a.txt may still be there, and its URL is not empty either.
        auto openAndWait = [&](const QString &path) {
            page->open(path);
            if (!QTest::qWaitFor([&] { return !page->preview().isEmpty() && page->previewTitle() == path; }))
                return QString();
            return page->preview().toLocalFile();
        };
        const QString a = openAndWait("a.txt");
        QVERIFY(QFile::exists(a));
        page->closePreview();
        QVERIFY(!QFile::exists(a));
        // The folder made for the copy has to go with it, or empty folders would pile up in the
        // root.
        QVERIFY(!QFileInfo::exists(QFileInfo(a).absolutePath()));

        const QString first = openAndWait("a.txt");
        const QString second = openAndWait("b.txt");
        QVERIFY(!QFile::exists(first));
        QVERIFY(QFile::exists(second));
        // The check follows directly, with no wait, so the page has to remove the copy in its
        // destructor and not later from the event loop.
        page.reset();
        QVERIFY(!QFile::exists(second));
        QCOMPARE(QDir(PreviewFiles::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // "Save a Copy…" writes the file into the chosen folder, never
    // executable and never over another file, then closes the preview.
    void saveCopy()
    {
        LibraryFixture f;
        f.list(filesPage({entryJson("tool", "tool")}));
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::bytes(talvo::test::samples::elf(), "application/octet-stream"));
        LibraryFolder page;
        page.setModel(&f.model);
        page.setFolder("");
        run(f.model.load(""));
        QTemporaryDir target;
        // Occupies the name tool in the target folder with other content, which must survive the
        // save.
        QFile taken(target.path() + "/tool");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
        taken.close();

        // A folder that cannot be written keeps the preview and says why.
        page.open("tool");
        QTRY_COMPARE(page.previewKind(), QString("other"));
        const QString copy = page.preview().toLocalFile();
        page.saveCopy(QUrl::fromLocalFile(target.path() + "/missing"));
        // A failed save keeps the preview open, so the end is recognised by saving turning false
        // and not by the preview closing.
        QTRY_VERIFY(!page.saving());
        QVERIFY(page.saveError().startsWith("The copy could not be saved: "));
        QCOMPARE(page.previewKind(), QString("other"));

        // Tries again from the same preview: after the failure the copy is still there to be
        // saved.
        page.saveCopy(QUrl::fromLocalFile(target.path()));
        QTRY_VERIFY(page.preview().isEmpty());
        QVERIFY(!QFile::exists(copy));
        // The name tool is taken, so the new file gets a number, starting at 2.
        QFile saved(target.path() + "/tool (2)");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), talvo::test::samples::elf());
        // The content is a Linux program, and still the saved file has no execute bit set.
        QCOMPARE(int(saved.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)), 0);
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("mine"));
    }

    // A name with controls that reorder it shows without them, in the row,
    // the preview's title and the saved copy's name; the service gets the
    // entry's path as it sent it.
    void bidiNameIsShownNeutralised()
    {
        const QString name = QString::fromUtf8("invoice\u202Efdp.exe");
        // The path contains the control as well. It is the key that the page and the service use,
        // so it has to stay unchanged even though the shown name differs.
        const QString path = "Docs/" + name;
        LibraryFixture f;
        f.list(filesPage({entryJson(name, path)}));
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::bytes(talvo::test::samples::windowsExe(), "application/octet-stream"));
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::json(QByteArray("{}")));
        LibraryFolder page;
        page.setModel(&f.model);
        page.setFolder("Docs");
        run(f.model.load("Docs"));
        // The row shows the name without its suffix. The preview's title and the saved file
        // further down keep .exe, so the type can be read where the user decides what to do with
        // the file.
        QCOMPARE(page.displayNameOf(path), QString("invoicefdp"));
        QCOMPARE(page.rows()->data(page.rows()->index(0), LibraryRowsModel::DisplayNameRole).toString(),
                 QString("invoicefdp"));

        page.open(path);
        QTRY_COMPARE(page.previewKind(), QString("other"));
        QCOMPARE(page.previewTitle(), QString("invoicefdp.exe"));
        QCOMPARE(f.service.last("GET", LibraryFixture::contentPath).queryValue("path"), path);
        QTemporaryDir target;
        page.saveCopy(QUrl::fromLocalFile(target.path()));
        QTRY_VERIFY(page.preview().isEmpty());
        // Lists the whole folder, so a second file or one still bearing the control in its name
        // would fail the comparison.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{"invoicefdp.exe"});

        // Deleting works after the preview has closed, because the page finds the entry in its
        // list by the unchanged path. Sending the cleaned path would name a file the service does
        // not have.
        page.deleteEntry(path);
        QTRY_COMPARE(f.service.count("DELETE", LibraryFixture::filesPath), 1);
        QCOMPARE(f.service.last("DELETE", LibraryFixture::filesPath).queryValue("path"), path);
    }
};

// Runs the class with a QCoreApplication, so the tests have an event loop but need no display. The
// moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestLibraryModel)
#include "tst_librarymodel.moc"
