/*
 * Drives the Library page in a window and checks what it shows and what it asks of a fake service.
 * A test first puts the service's answers on a LibraryFixture and then builds a LibraryHarness on
 * the fixture's model, because the page requests its first listing as soon as it is made. Input
 * goes in as clicks, keys and drag events; results are read from items found by object name and
 * from the service's request log. The tests share one QML engine, an external opener and a message
 * handler that counts null-receiver warnings. A few tests work on the PDF pictures and the text
 * pieces directly, without a page.
 */
#include "designsetup.h"
#include "fakexdgopen.h"
#include "fonts.h"
#include "libraryfixture.h"
#include "libraryfolder.h"
#include "pdfpages.h"
#include "previewfiles.h"
#include "previewtext.h"
#include "samplefiles.h"
#include "theme.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTextLayout>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <memory>
#include <unistd.h>

// The QML in these tests imports Talvo.Design and Talvo.Pages by name only, so nothing else would
// make the linker keep the statically linked plugins that register them.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)

using namespace talvo;
using namespace talvo::test;

namespace {

// The Library page on the harness, on a model wired to the fake service.
struct LibraryHarness : ViewHarness {
    // The model is set as the page's "model" property. It is held as a pointer, so the fixture
    // that owns it has to outlive the harness; the tests get this by declaring the fixture first.
    LibraryHarness(QQmlEngine &engine, LibraryModel *model, QSize size = {760, 640})
        : ViewHarness(engine,
                      "import QtQuick\nimport Talvo.Design\nimport Talvo.Pages\n"
                      "LibraryView { width: 760; height: 640 }",
                      {{"model", QVariant::fromValue(model)}},
                      {.size = size, .fillWindow = true, .shotPrefix = "library-"})
    {
    }
    using ViewHarness::shows;
    // A page's object name ends in its folder's path. The root's path is empty, so page("") looks
    // for "libraryFolder_". The result is null once a page has been popped and destroyed, which
    // the tests use to see that going back has finished.
    QQuickItem *page(const QString &folder) const { return find("libraryFolder_" + folder); }
    // An item of the given page (a pushed page hides the ones below it).
    QQuickItem *in(const QString &folder, const QString &name) const { return find(page(folder), name); }
    // False both for a hidden item and for one that doesn't exist, so `!shows(...)` passes in
    // either case. Where it matters that a row was destroyed, tests check in() instead.
    bool shows(const QString &folder, const QString &name) const
    {
        QQuickItem *item = in(folder, name);
        return item && item->isVisible() && page(folder)->isVisible();
    }
    // The rows a page has made, top to bottom (by path).
    QStringList rows(const QString &folder) const
    {
        // The list makes its rows as they come into view, so this finds those made at the moment
        // and not every entry of the folder.
        QQuickItem *list = in(folder, "libraryPage");
        if (!list)
            return {};
        // The rows are gathered in child order, which follows creation and stacking rather than
        // position; that is why they are sorted below.
        QList<QQuickItem *> made;
        collectRows(list, made);
        // y is relative to an item's parent, so this order is right for rows that have the same
        // parent.
        std::sort(made.begin(), made.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList out;
        // "libraryRow_" is 11 characters long, so mid(11) leaves the path:
        // "libraryRow_Projects/Budget.xlsx" gives "Projects/Budget.xlsx".
        for (QQuickItem *row : made)
            out.append(row->objectName().mid(11));
        return out;
    }
    // Walks the item tree depth first. It stops at a visible row and doesn't look inside it; a
    // hidden row isn't collected, but its children are still walked.
    static void collectRows(QQuickItem *item, QList<QQuickItem *> &out)
    {
        // The underscore in the prefix matters: parts of a row such as "libraryRowName" and
        // "libraryRowSpinner" would match without it.
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName().startsWith("libraryRow_") && child->isVisible())
                out.append(child);
            else
                collectRows(child, out);
        }
    }
    // The object behind a page, for calling actions without the menu or dialog and for reading
    // state that isn't drawn. It is found under the page, so fetch it again after a page was left.
    LibraryFolder *state(const QString &folder) const
    {
        // Null when the folder has no page, so tests dereference the result only after they have
        // seen the page.
        QQuickItem *p = page(folder);
        return p ? p->findChild<LibraryFolder *>() : nullptr;
    }
    // Goes to the main window and from there to the item with active focus. The preview is a
    // separate window, and keys for it are sent to it directly.
    void key(int key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&window, Qt::Key(key), modifiers); }
};

// A missing item reads as an empty string, so comparing with a text that isn't empty also proves
// that the item exists, while comparing with an empty one doesn't.
QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// Qt's word for an event posted to no object: counted, and the test during
// which it came fails.
QAtomicInt nullReceiverPosts;
// The handler that was installed before countNullReceivers. Messages are passed on to it, so the
// test log still gets them.
QtMessageHandler testHandler = nullptr;
// Every message the app logs while set (main thread only).
QStringList *loggedMessages = nullptr;
// Qt calls this on whichever thread logs, so the counter is atomic and the plain list is touched
// on the main thread alone.
void countNullReceivers(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only the total matters and no other data is published with it, so relaxed ordering is
    // enough.
    if (message.contains(QLatin1String("Unexpected null receiver")))
        nullReceiverPosts.fetchAndAddRelaxed(1);
    // loggedMessages is tested first, so the application object is looked at only while a test is
    // collecting. A message logged before the application exists never reaches instance().
    if (loggedMessages && QThread::currentThread() == QCoreApplication::instance()->thread())
        loggedMessages->append(message);
    // Without passing the message on, installing this handler would silence Qt's warnings in the
    // test output.
    if (testHandler)
        testHandler(type, context, message);
}

// What this process and its children write to the standard error while it
// lives goes into a file of its own instead.
class StandardErrorCapture {
public:
    // The file descriptor is redirected rather than the stderr stream, because a child process
    // inherits descriptor 2 and knows nothing of this process's stream.
    StandardErrorCapture()
    {
        // When the temporary file can't be opened, m_saved stays -1, the standard error is left
        // alone and end() returns an empty array.
        if (!m_file.open())
            return;
        // Text still buffered from before the capture is pushed out to the old target, so that it
        // doesn't turn up in the captured output.
        std::fflush(stderr);
        // A second descriptor for the old standard error, since dup2 on the next line closes the
        // one it replaces.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Restores the standard error when a test leaves early. After an explicit end() the restoring
    // part is skipped.
    ~StandardErrorCapture() { end(); }
    // Two copies would hold the same saved descriptor, and both would restore and close it.
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // Puts the standard error back and returns what was written meanwhile.
    QByteArray end()
    {
        // Restores at most once, so end() may be called again; the destructor relies on that.
        if (m_saved >= 0) {
            // Text still in the buffer belongs to the capture, so it is flushed while descriptor 2
            // still points to the file.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            // Marks the standard error as restored. A second dup2 from the closed number would
            // fail, or pick up an unrelated descriptor that has since been given that number.
            m_saved = -1;
        }
        // Read through a new QFile, which starts at the beginning. The descriptor of m_file shares
        // its file position with the duplicate that was written to, so reading there would start
        // after the last byte written.
        QFile written(m_file.fileName());
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }

private:
    // Removed from disk together with the capture object, so it is still there when end() reads
    // it.
    QTemporaryFile m_file;
    // The previous standard error while capturing, -1 otherwise.
    int m_saved = -1;
};

// The desktop's opener, taking every document at once.
LibraryFolder::ExternalOpener openingAnything()
{
    // The lambda captures nothing, so the coroutine depends on no object that could be gone before
    // it finishes. It answers true, meaning the document was opened, without starting an
    // application.
    return [](QUrl) -> QCoro::Task<bool> { co_return true; };
}

// The pieces a text preview shows, top to bottom.
QList<QQuickItem *> shownPieces(QQuickWindow *preview)
{
    // An empty list when the preview has no text view, so callers can poll with this function
    // while the window is still loading.
    QQuickItem *view = findItem(preview->contentItem(), "libraryPreviewText");
    QList<QQuickItem *> pieces;
    if (!view)
        return pieces;
    // The pieces are children of the view's content item, not of the view itself.
    auto *content = view->property("contentItem").value<QQuickItem *>();
    // The class check passes over children of the content item that aren't text, and the
    // visibility check passes over pieces that exist but aren't shown.
    for (QQuickItem *child : content->childItems())
        if (child->isVisible() && child->inherits("QQuickText"))
            pieces.append(child);
    // Child order says nothing about position, and callers take the first and last entries to be
    // the top and bottom pieces.
    std::sort(pieces.begin(), pieces.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return pieces;
}

// The library with one file in it, whose preview is opened by a click on
// its row.
struct OpenedPreview {
    // Declared before `scene` so that it is destroyed after it: the page in the scene uses this
    // fixture's model until it goes.
    LibraryFixture f;
    std::unique_ptr<LibraryHarness> scene;
    // Stays null unless the row appeared and the preview opened.
    QQuickWindow *window = nullptr;

    // Waits with qWaitFor instead of failing a test from inside a constructor. When something
    // doesn't appear, `window` is left null, and the tests verify `window` before they use it.
    OpenedPreview(QQmlEngine &engine, const QString &name, const QByteArray &body)
    {
        f.list(filesPage({entryJson(name, name, "file", body.size())}));
        // The content type is the same general one for whatever is served here, so a preview that
        // shows the right kind can't have learned it from the header.
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(body, "application/octet-stream"));
        scene = std::make_unique<LibraryHarness>(engine, &f.model);
        if (!QTest::qWaitFor([&] { return scene->shows("", "libraryRow_" + name); }))
            return;
        // The preview window object exists, hidden, before anything is opened, so it can be looked
        // up ahead of the click.
        auto *preview = scene->page("")->findChild<QQuickWindow *>("libraryPreview");
        scene->click(scene->in("", "libraryRow_" + name));
        if (preview && QTest::qWaitFor([&] { return preview->isVisible(); }))
            window = preview;
    }
    // Searches the preview window. The main window's items are reached through `scene`.
    QQuickItem *find(const QString &name) const { return window ? findItem(window->contentItem(), name) : nullptr; }
};

// A one-page PDF of the given size in points whose upper half is black.
QByteArray halfBlackPdf(QSizeF points)
{
    // PDF coordinates start at the bottom left and y grows upwards, so a rectangle that starts at
    // half the height covers the upper half. For 612 by 792 points the page content is "0 396 612
    // 396 re f", filled in PDF's default colour, black.
    const QByteArray w = QByteArray::number(points.width());
    const QByteArray h = QByteArray::number(points.height() / 2);
    return talvo::test::samples::pdfPage(points.width(), points.height(), "0 " + h + " " + w + " " + h + " re f");
}

// How light the window shows the point of `item` that is `down` of the way
// down its middle (0 to 255; -1 when that point is out of the window).
int lightness(QQuickWindow *window, QQuickItem *item, qreal down)
{
    // Scene coordinates are the window's own logical coordinates, so the point follows the item as
    // its view scrolls.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() * down));
    // Checked before the grab because a point outside the window has no pixel in the picture.
    if (!QRectF(0, 0, window->width(), window->height()).contains(at))
        return -1;
    // The grabbed picture is in device pixels: at a ratio of 2 the point (100, 50) is pixel (200,
    // 100).
    const QPointF pixel = at * window->effectiveDevicePixelRatio();
    return window->grabWindow().pixelColor(int(pixel.x()), int(pixel.y())).lightness();
}

// Where a list's content ends, as its contentY at the end.
qreal contentEnd(QQuickItem *list)
{
    // A list view may place its first item at an origin other than 0, so originY is counted in.
    // With origin 0, content 4000 high, a bottom margin of 24 and a view 600 high, the end is at
    // 3424.
    return list->property("originY").toReal() + list->property("contentHeight").toReal() +
           list->property("bottomMargin").toReal() - list->height();
}

// The files are deliberately not in name order, so rowsShowAndFolderOpens can tell that the page
// sorts them. The last argument of a folder is its number of entries: 12 shows as "12 items".
QJsonArray rootEntries()
{
    return {entryJson("Projects", "Projects", "dir", std::nullopt, std::nullopt, std::nullopt, 12),
            entryJson("Receipts", "Receipts", "dir", std::nullopt, std::nullopt, std::nullopt, 1),
            entryJson("Quarterly report.pdf", "Quarterly report.pdf", "file", 2400000, "2026-03-02T09:30:00Z"),
            entryJson("Trip plan.md", "Trip plan.md", "file", 5300, std::nullopt, "agent"),
            entryJson("Beach.jpg", "Beach.jpg", "file", 830000)};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the test it is named after. Tests share the engine and the
// process-wide opener and message handler but build their own fixture and window, so a test that
// changes a shared setting has to put it back for the ones after it.
class TestLibraryView : public QObject {
    Q_OBJECT

private:
    // Made in initTestCase once the design is needed, and owned by this object through its QObject
    // parent.
    QQmlEngine *m_engine = nullptr;
    // The cache directory for the run; it is deleted together with the test object.
    QTemporaryDir m_cache;

    // Answers listings from the path asked for, as often as they are asked for, so tests can go
    // into folders and back and see listings repeated.
    void serve(LibraryFixture &f)
    {
        f.service.handle("GET", LibraryFixture::filesPath, [](const RecordedRequest &r) {
            const QString folder = r.queryValue("path");
            // The root is listed with an empty path.
            if (folder.isEmpty())
                return Reply::json(filesPage(rootEntries()));
            if (folder == "Projects")
                return Reply::json(filesPage({entryJson("Budget.xlsx", "Projects/Budget.xlsx", "file", 48000)}));
            // Any other folder, "Receipts" among them, is empty.
            return Reply::json(filesPage({}));
        });
    }

private slots:
    void initTestCase()
    {
        // Set before the fonts and the engine are loaded, so that whatever looks up the cache
        // directory from here on gets the temporary one and not the user's.
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        talvo::loadFonts();
        m_engine = new QQmlEngine(this);
        talvo::setUpDesign(m_engine);
        // Process-wide. Without it, opening a file that the preview doesn't show would start a
        // real application on the machine that runs the tests.
        LibraryFolder::setExternalOpener(openingAnything());
        // The handler being replaced is kept in testHandler, which countNullReceivers passes
        // messages on to.
        testHandler = qInstallMessageHandler(countNullReceivers);
    }

    // Runs after each test and each data row. Reading and zeroing in one step charges a warning to
    // the test it came in and leaves the next one starting from 0.
    void cleanup() { QCOMPARE(nullReceiverPosts.fetchAndStoreRelaxed(0), 0); }

    // Goes from the root into a folder and back, checking both what is drawn and which paths are
    // requested.
    void rowsShowAndFolderOpens()
    {
        LibraryFixture f;
        serve(f);
        LibraryHarness scene(*m_engine, &f.model);
        QVERIFY(scene.root);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        QVERIFY(!scene.shows("", "librarySkeleton"));
        QCOMPARE(textOf(scene.in("", "pageTitle")), QString("Library"));

        // The root has no parent to go back to.
        QVERIFY(!scene.shows("", "libraryBack"));

        QQuickItem *pdf = scene.in("", "libraryRow_Quarterly report.pdf");
        // A row shows the name without its extension, though its object name keeps the full path.
        QCOMPARE(textOf(scene.find(pdf, "libraryRowName")), QString("Quarterly report"));
        QVERIFY(!scene.find(pdf, "libraryRowChevron")->isVisible());
        QVERIFY(scene.find(scene.in("", "libraryRow_Projects"), "libraryRowChevron")->isVisible());
        QCOMPARE(textOf(scene.find(scene.in("", "libraryRow_Projects"), "libraryRowSubtitle")), QString("12 items"));
        // Folders first, then files by name.
        QTRY_COMPARE(scene.rows(""),
                     QStringList({"Projects", "Receipts", "Beach.jpg", "Quarterly report.pdf", "Trip plan.md"}));
        scene.shoot("root");

        // Empties the log so that requests().at(0) below is the first request the click causes.
        f.service.clearLog();
        scene.click(scene.in("", "libraryRow_Projects"));
        QTRY_VERIFY(scene.shows("Projects", "libraryRow_Projects/Budget.xlsx"));
        QCOMPARE(textOf(scene.in("Projects", "pageTitle")), QString("Projects"));
        // The covered page is hidden, not destroyed, so page("") is still valid here.
        QVERIFY(!scene.page("")->isVisible());
        QCOMPARE(f.service.requests().at(0).queryValue("path"), QString("Projects"));

        f.service.clearLog();
        scene.click(scene.in("Projects", "libraryBack"));
        // The pointer is checked on each try because the page is looked up anew every time.
        QTRY_VERIFY(scene.page("") && scene.page("")->isVisible());
        QTRY_COMPARE(f.service.count("GET", LibraryFixture::filesPath), 1); // the parent lists again
        QCOMPARE(f.service.requests().at(0).queryValue("path"), QString());
        // The page that was left is destroyed a little later, not at the click, so this waits.
        QTRY_VERIFY(!scene.page("Projects"));
    }

    // A page taller than the window opens at its top when its rows come.
    void opensAtTheTop()
    {
        // Forty rows are taller than the 640 pixel window. The numbers are padded to two digits,
        // so sorting by name puts "File 00.txt", path f0, first.
        LibraryFixture f;
        QJsonArray entries;
        for (int i = 0; i < 40; ++i)
            entries.append(
                entryJson(QString("File %1.txt").arg(i, 2, 10, QChar('0')), QString("f%1").arg(i), "file", 10));
        // A held answer waits for release(), which keeps the page in its loading state for as long
        // as the test needs to look at it.
        f.service.on("GET", LibraryFixture::filesPath, Reply::json(filesPage(entries)).hold());
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_COMPARE(f.service.heldCount(), 1);
        QVERIFY(scene.shows("", "librarySkeleton"));
        f.service.release();
        QTRY_VERIFY(scene.shows("", "libraryRow_f0"));
        QQuickItem *list = scene.in("", "libraryPage");
        // A late scroll would come after the rows do, so the position is read once things have had
        // time to settle.
        waitWhileNothingMoreShouldHappen(50);
        // The column's top edge in the list's coordinates. It would be negative if the page had
        // scrolled down.
        QCOMPARE(scene.in("", "pageColumn")->mapToItem(list, QPointF(0, 0)).y(), 0.0);
        // A failure line coming above the rows keeps the page at its top too.
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::error(403, "Not yours"));
        // The listing that follows the delete is answered at once, not held as the first one was.
        f.service.on("GET", LibraryFixture::filesPath, Reply::json(filesPage(entries)));
        scene.state("")->deleteEntry("f3");
        QTRY_VERIFY(scene.shows("", "libraryFailure"));
        waitWhileNothingMoreShouldHappen(50);
        QCOMPARE(scene.in("", "pageColumn")->mapToItem(list, QPointF(0, 0)).y(), 0.0);
    }

    // Blank input counts as a search too: two spaces give "No matches" with no message, not the
    // text of an empty library.
    void emptyStates_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("no search") << ""
                                   << "Nothing here yet"
                                   << "Drop files here, or ask me to save something for you.";
        QTest::newRow("spaces") << "  "
                                << "No matches"
                                << "";
    }
    void emptyStates()
    {
        QFETCH(QString, search);
        QFETCH(QString, title);
        QFETCH(QString, message);
        LibraryFixture f;
        f.list(filesPage({}));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryEmpty"));
        // The search is typed rather than set, so the field has to take focus from the click
        // first.
        if (!search.isEmpty()) {
            scene.click(scene.in("", "librarySearch"));
            // keyClick takes a char here, so search texts in the data rows have to stay within
            // Latin-1.
            for (QChar c : search)
                QTest::keyClick(&scene.window, c.toLatin1());
        }
        QTRY_COMPARE(textOf(scene.in("", "emptyTitle")), title);
        QCOMPARE(textOf(scene.in("", "emptyMessage")), message);
        // An empty message hides its line altogether, so it takes up no room.
        QCOMPARE(scene.in("", "emptyMessage")->isVisible(), !message.isEmpty());
        QVERIFY(scene.rows("").isEmpty());
        QVERIFY(!scene.shows("", "emptyButton"));
        if (search.isEmpty())
            scene.shoot("empty");
    }

    // "rep" is found in "Quarterly report.pdf". "Receipts" shares its first two letters and so
    // goes only with the third; "Projects" goes at "re".
    void searchFilters()
    {
        LibraryFixture f;
        serve(f);
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        scene.click(scene.in("", "librarySearch"));
        for (QChar c : QString("rep"))
            QTest::keyClick(&scene.window, c.toLatin1());
        // The row is gone, not merely hidden: in() finds hidden items as well.
        QTRY_VERIFY(!scene.in("", "libraryRow_Projects"));
        QVERIFY(scene.shows("", "libraryRow_Quarterly report.pdf"));
        QTRY_VERIFY(!scene.shows("", "libraryRow_Receipts"));
    }

    void firstLoadFailureReplacesTheSkeleton()
    {
        LibraryFixture f;
        // The failure is held so that the skeleton can be seen before it.
        f.service.on("GET", LibraryFixture::filesPath, Reply::error(500, "The library is resting.").hold());
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_COMPARE(f.service.heldCount(), 1);
        QVERIFY(scene.shows("", "librarySkeleton"));
        f.service.release();
        QTRY_VERIFY(scene.shows("", "libraryError"));
        QCOMPARE(textOf(scene.in("", "libraryError")), QString("The library is resting."));
        QVERIFY(!scene.shows("", "librarySkeleton"));
        // A listing that failed must not be shown as a folder with nothing in it.
        QVERIFY(!scene.shows("", "libraryEmpty"));
        scene.shoot("error");
    }

    // A failed delete or upload stays on the page after the listing that
    // ends it, until it is dismissed.
    void failuresStayUntilDismissed()
    {
        LibraryFixture f;
        serve(f);
        // Only the actions fail. Listings are still answered by serve(), which is what could
        // wrongly wipe the failure away.
        f.service.on("DELETE", LibraryFixture::filesPath,
                     Reply::error(403, "You can't delete files the assistant is using."));
        f.service.on("POST", LibraryFixture::uploadPath, Reply::error(415, "That kind of file can't be stored."));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Beach.jpg"));
        LibraryFolder *folder = scene.state("");
        folder->deleteEntry("Beach.jpg");
        QTRY_COMPARE(f.service.count("GET", LibraryFixture::filesPath), 2); // the closing listing
        // Gives the successful listing time to be applied, so the check below shows that the
        // failure outlives it.
        waitWhileNothingMoreShouldHappen(200);
        QVERIFY(scene.shows("", "libraryFailure"));
        QCOMPARE(textOf(scene.in("", "libraryFailureText")), QString("You can't delete files the assistant is using."));
        // Two separate places: "libraryError" stands for a listing that failed, "libraryFailure"
        // for an action that did.
        QVERIFY(!scene.shows("", "libraryError"));
        scene.shoot("failure");
        scene.click(scene.in("", "libraryFailureDismiss"));
        QTRY_VERIFY(!scene.shows("", "libraryFailure"));

        QTemporaryDir dir;
        QFile file(dir.path() + "/song.flac");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("flac");
        // Closing writes the buffered bytes out, so the upload finds the content in the file.
        file.close();
        folder->upload({QUrl::fromLocalFile(file.fileName())});
        // The third listing: the first load, the one after the delete, and the one that ends the
        // upload even though it failed.
        QTRY_COMPARE(f.service.count("GET", LibraryFixture::filesPath), 3);
        waitWhileNothingMoreShouldHappen(200);
        QVERIFY(scene.shows("", "libraryFailure"));
        QCOMPARE(textOf(scene.in("", "libraryFailureText")),
                 QString("song.flac didn't upload: That kind of file can't be stored."));
    }

    // A file the service fails to hand over says so in the same line, with
    // its Dismiss; the row's spinner goes and no preview opens.
    void failedOpenShowsInTheFailureLine()
    {
        LibraryFixture f;
        f.list(filesPage({entryJson("broken.bin", "broken.bin", "file", 2048)}));
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::error(500, "The file could not be read.").hold());
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_broken.bin"));
        QVERIFY(!scene.shows("", "libraryFailure"));
        scene.click(scene.in("", "libraryRow_broken.bin"));
        // The request has to have arrived before release(), which answers what is held at that
        // moment.
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(scene.shows("", "libraryFailure"));
        QCOMPARE(textOf(scene.in("", "libraryFailureText")),
                 QString("broken.bin didn't open: The file could not be read."));
        // No path is left as being opened, which is the state behind the row's spinner.
        QVERIFY(scene.state("")->opening().isEmpty());
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        QVERIFY(!preview->isVisible());
        scene.shoot("open-failure");
        scene.click(scene.in("", "libraryFailureDismiss"));
        QTRY_VERIFY(!scene.shows("", "libraryFailure"));
    }

    // Names whose controls would reorder them read in their stored order in
    // the row and the preview's title.
    void bidiNamesShowNeutralised()
    {
        // U+202E makes the characters after it display from right to left, so "fdp.exe" would read
        // as "exe.pdf" and the program would look like a PDF. The escape takes exactly four hex
        // digits, so the "f" after it belongs to the name.
        const QString name = QString::fromUtf8("invoice\u202Efdp.exe");
        LibraryFixture f;
        f.list(filesPage({entryJson(name, name, "file", 300)}));
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::bytes(talvo::test::samples::windowsExe(), "application/octet-stream"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_" + name));
        QQuickItem *row = scene.in("", "libraryRow_" + name);
        // The control character is dropped for display, and then the extension as in other rows.
        QCOMPARE(textOf(scene.find(row, "libraryRowName")), QString("invoicefdp"));
        scene.shoot("bidi-name");
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        scene.click(row);
        QTRY_VERIFY(preview->isVisible());
        // Unlike the row, the window title keeps the extension, so the file can be seen to be a
        // program.
        QCOMPARE(preview->title(), QString("invoicefdp.exe"));
        QCOMPARE(textOf(findItem(preview->contentItem(), "libraryPreviewOtherTitle")), QString("invoicefdp.exe"));
        // Lets the window draw its content before it is grabbed.
        QTest::qWait(100);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-bidi-name.png"));
        preview->close();
        QTRY_VERIFY(!preview->isVisible());
    }

    // The menu deletes without a question, unlike the Delete key, which keyboard() covers.
    void deleteFromMenuActsAtOnce()
    {
        LibraryFixture f;
        serve(f);
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::json(QByteArray("{}")));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Beach.jpg"));
        // The first listing is cleared from the log, so the single GET at the end is the one that
        // follows the delete.
        f.service.clearLog();
        scene.click(scene.in("", "libraryRow_Beach.jpg"), Qt::RightButton);
        QQuickItem *item = nullptr;
        // The menu's item is searched for from the window's content item rather than within the
        // page, and again on each try, because it need not exist until the menu has opened.
        QTRY_VERIFY([&] {
            item = talvo::test::findItem(scene.window.contentItem(), "libraryDelete");
            return item && item->isVisible();
        }());
        QCOMPARE(textOf(item), QString("Delete"));
        scene.click(item);
        QTRY_COMPARE(f.service.count("DELETE", LibraryFixture::filesPath), 1);
        QCOMPARE(f.service.last("DELETE", LibraryFixture::filesPath).queryValue("path"), QString("Beach.jpg"));
        QTRY_COMPARE(f.service.count("GET", LibraryFixture::filesPath), 1);
    }

    void uploadingRowsShowOnEveryPage()
    {
        LibraryFixture f;
        serve(f);
        // Held, so the uploading row stays long enough to be looked at.
        f.service.on("POST", LibraryFixture::uploadPath, Reply::json(QByteArray("{}")).hold());
        QTemporaryDir dir;
        QFile file(dir.path() + "/Scan.pdf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        file.close();
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        auto *folder = scene.page("")->findChild<LibraryFolder *>();
        QVERIFY(folder);
        // The same file twice gives two uploads, which lets the test see the row stay until the
        // last of them is done.
        folder->upload({QUrl::fromLocalFile(file.fileName()), QUrl::fromLocalFile(file.fileName())});
        QTRY_VERIFY(scene.shows("", "libraryUploading"));
        QCOMPARE(textOf(scene.in("", "libraryUploadingText")), QString("Uploading Scan.pdf"));
        // Set directly, which shows the border without a drag; droppedFilesUploadIntoTheFolder
        // goes through real drag events.
        scene.page("")->setProperty("isDropTarget", true);
        QVERIFY(scene.shows("", "libraryDropBorder"));
        scene.shoot("uploading");
        scene.page("")->setProperty("isDropTarget", false);
        QVERIFY(!scene.shows("", "libraryDropBorder"));
        // Each upload's request is answered once it has arrived.
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        // The second request is waited for before the second release(), since releasing earlier
        // would leave it held and the row on the page.
        QTRY_COMPARE(f.service.count("POST", LibraryFixture::uploadPath), 2);
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(!scene.shows("", "libraryUploading"));
    }

    void fileRowShowsSpinnerWhileOpening()
    {
        LibraryFixture f;
        serve(f);
        // The spinner belongs to the time the content is being fetched, so the answer is held
        // until it has been seen.
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("%PDF", "application/pdf").hold());
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Quarterly report.pdf"));
        QQuickItem *row = scene.in("", "libraryRow_Quarterly report.pdf");
        scene.click(row);
        QTRY_VERIFY(scene.find(row, "libraryRowSpinner")->isVisible());
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(!scene.find(row, "libraryRowSpinner")->isVisible());
    }

    void droppedFilesUploadIntoTheFolder()
    {
        LibraryFixture f;
        serve(f);
        // The upload fails on purpose: the drop has to be accepted before the outcome is known.
        f.service.on("POST", LibraryFixture::uploadPath, Reply::error(500, "Storage is full"));
        QTemporaryDir dir;
        QFile file(dir.path() + "/Dropped.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hi");
        file.close();
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        // The drop is made inside a folder, so an upload that went to the root by mistake would
        // show in the "folder" value below.
        scene.click(scene.in("", "libraryRow_Projects"));
        QTRY_VERIFY(scene.shows("Projects", "libraryRow_Projects/Budget.xlsx"));

        // The events keep a pointer to the mime data, so it has to live until both have been sent.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file.fileName())});
        const QPoint at(300, 300);
        // The enter comes before the drop as in a real drag: it is what makes the border appear,
        // and the drop takes the border away.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&scene.window, &enter);
        QVERIFY(enter.isAccepted());
        QTRY_VERIFY(scene.shows("Projects", "libraryDropBorder"));
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&scene.window, &drop);
        QVERIFY(drop.isAccepted()); // accepted at once, whatever the upload then does
        // Checked without waiting: the border goes while the drop event is being handled.
        QVERIFY(!scene.shows("Projects", "libraryDropBorder"));
        QTRY_COMPARE(f.service.count("POST", LibraryFixture::uploadPath), 1);
        const auto r = f.service.last("POST", LibraryFixture::uploadPath);
        QCOMPARE(r.queryValue("folder"), QString("Projects"));
        QCOMPARE(r.queryValue("name"), QString("Dropped.txt"));
        // The body is the file's bytes as they are; the folder and the name travel in the query.
        QCOMPARE(r.body, QByteArray("hi"));
        // The closing listing of the folder succeeds; the failure stays.
        QTRY_COMPARE(f.service.last("GET", LibraryFixture::filesPath).queryValue("path"), QString("Projects"));
        QTRY_VERIFY(scene.shows("Projects", "libraryFailure"));
        QCOMPARE(textOf(scene.in("Projects", "libraryFailureText")),
                 QString("Dropped.txt didn't upload: Storage is full"));
        // The model's error is about listing the folder, which worked. The failed upload is
        // reported separately.
        QVERIFY(f.model.errorFor("Projects").isEmpty());
    }

    // The Upload button opens the file chooser (here, with no desktop portal,
    // Qt's own dialog); choosing nothing closes it and uploads nothing.
    void uploadButtonOpensTheFileChooser()
    {
        LibraryFixture f;
        serve(f);
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        // The dialog isn't a visual item, so it is found as a plain QObject and driven through its
        // properties and methods by name.
        QObject *dialog = scene.page("")->findChild<QObject *>("libraryFileDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());
        scene.click(scene.in("", "libraryUpload"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        scene.shoot("upload-dialog", std::chrono::milliseconds(100));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Opens again after a cancel.
        scene.click(scene.in("", "libraryUpload"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Counted after both cancels, so neither of them sent anything.
        QCOMPARE(f.service.count("POST", LibraryFixture::uploadPath), 0);
    }

    // The preview is a window of its own that stays with the main one,
    // centred on it and titled with the file's name; Escape and Ctrl+W close
    // it, and closing removes the copy.
    void previewWindow_data()
    {
        // Keys and modifiers travel as ints and are cast back to their Qt types where the key is
        // sent.
        QTest::addColumn<int>("closeKey");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("ctrl+w") << int(Qt::Key_W) << int(Qt::ControlModifier);
    }
    void previewWindow()
    {
        QFETCH(int, closeKey);
        QFETCH(int, modifiers);
        LibraryFixture f;
        f.list(filesPage({entryJson("notes.txt", "notes.txt", "file", 11)}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("Buy milk.\nCall Ana.", "text/plain"));
        LibraryHarness scene(*m_engine, &f.model, {900, 700});
        // Moved before the preview opens, so that a preview centred on the window can be told from
        // one at a default place.
        scene.window.setPosition(100, 80);
        QTRY_VERIFY(scene.shows("", "libraryRow_notes.txt"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        QVERIFY(preview);
        QVERIFY(!preview->isVisible());
        scene.click(scene.in("", "libraryRow_notes.txt"));
        QTRY_VERIFY(preview->isVisible());
        QCOMPARE(preview->title(), QString("notes.txt"));
        QCOMPARE(preview->transientParent(), &scene.window);
        // The preview keeps the system's window frame.
        QVERIFY(!(preview->flags() & Qt::FramelessWindowHint));
        // With the hint bits masked off, the type has to be an ordinary window and not a dialog,
        // tool or popup.
        QCOMPARE(preview->flags() & Qt::WindowType_Mask, Qt::Window);
        // QRect::center() rounds to whole pixels: from x 100 and width 900 it gives (100 + 999) /
        // 2 = 549. The check below therefore allows one pixel either way.
        const QPoint centre = scene.window.geometry().center();
        QVERIFY2(
            qAbs(preview->geometry().center().x() - centre.x()) <= 1 &&
                qAbs(preview->geometry().center().y() - centre.y()) <= 1,
            qPrintable(QString("%1,%2").arg(preview->geometry().center().x()).arg(preview->geometry().center().y())));
        QQuickItem *text = findItem(preview->contentItem(), "libraryPreviewText");
        QVERIFY(text && text->isVisible());
        QTRY_COMPARE(shownPieces(preview).size(), 1);
        QCOMPARE(textOf(shownPieces(preview).at(0)), QString("Buy milk.\nCall Ana."));
        // Both data rows show the same window, so one of them is enough for the picture.
        if (closeKey == Qt::Key_Escape) {
            QTest::qWait(80);
            QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-text.png"));
        }
        // Read before closing, since closing empties preview() and the path would be lost for the
        // last check.
        const QString copy = scene.state("")->preview().toLocalFile();
        QVERIFY(QFile::exists(copy));
        preview->requestActivate();
        QTest::keyClick(preview, Qt::Key(closeKey), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!preview->isVisible());
        QVERIFY(scene.state("")->preview().isEmpty());
        QVERIFY(!QFile::exists(copy));
    }

    // Pictures, PDFs and files nothing here shows, each in the window.
    void previewKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown"); // the item that shows
        // A plain scene: the upper 200 rows in one colour and the lower 120 in another, so a
        // picture drawn wrongly is easy to see in the saved shot.
        const QImage picture = [] {
            QImage image(480, 320, QImage::Format_RGB32);
            image.fill(QColor("#7fb2e5"));
            for (int y = 200; y < 320; ++y)
                for (int x = 0; x < 480; ++x)
                    image.setPixel(x, y, QColor("#3d7a4a").rgb());
            return image;
        }();
        // PNG data under a .jpg name, so the preview can't go by the extension to decode it.
        QTest::newRow("picture") << "Beach.jpg" << png(picture) << "libraryPreviewImage";
        QTest::newRow("pdf") << "Trip.pdf"
                             << talvo::test::samples::pdf({"Lisbon, 17-19 October", "Friday: arrive 21:40"})
                             << "libraryPreviewPdf";
        QTest::newRow("program") << "Setup.exe" << talvo::test::samples::windowsExe() << "libraryPreviewOther";
        // Starts like a PDF but has no document in it, so the preview has to fall back to the view
        // for other files after trying.
        QTest::newRow("pdf that is not one")
            << "broken.pdf" << QByteArray("%PDF-1.4\nnot a document\n") << "libraryPreviewOther";
        // The PNG signature with no image behind it: the same fallback, for pictures.
        QTest::newRow("picture that is not one")
            << "broken.png" << QByteArray("\x89PNG\r\n\x1a\nbroken") << "libraryPreviewOther";
    }
    void previewKinds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        LibraryFixture f;
        f.list(filesPage({entryJson(name, name, "file", body.size())}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(body, "application/octet-stream"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_" + name));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        scene.click(scene.in("", "libraryRow_" + name));
        QTRY_VERIFY(preview->isVisible());
        // The views for the different kinds exist side by side in the window and one is visible,
        // so finding an item proves nothing by itself.
        QQuickItem *item = findItem(preview->contentItem(), shown);
        QVERIFY(item);
        QTRY_VERIFY(item->isVisible());
        for (const char *other : {"libraryPreviewImage", "libraryPreviewPdf", "libraryPreviewOther"})
            if (shown != other)
                QVERIFY(!findItem(preview->contentItem(), other)->isVisible());
        // A picture loads on its own time, so a visible item may still be blank; the same goes for
        // the pages of a PDF below.
        if (shown == "libraryPreviewImage")
            QTRY_VERIFY(item->property("ready").toBool());
        if (shown == "libraryPreviewPdf") {
            QTRY_VERIFY(findItem(preview->contentItem(), "pdfPage"));
            QTRY_VERIFY(findItem(preview->contentItem(), "pdfPageImage")->property("drawn").toBool());
        }
        if (shown == "libraryPreviewOther") {
            QVERIFY(textOf(findItem(preview->contentItem(), "libraryPreviewOtherMessage"))
                        .startsWith("Talvo can't show this file"));
            QVERIFY(findItem(preview->contentItem(), "libraryPreviewSave")->isVisible());
        }
        QTest::qWait(300);
        // The row's name becomes part of the file name with dashes for spaces, as in
        // "library-preview-pdf-that-is-not-one.png".
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-" +
                                           QString(QTest::currentDataTag()).replace(' ', '-') + ".png"));
        if (shown == "libraryPreviewPdf") {
            // Narrower, the pages are drawn again for their new width.
            preview->resize(preview->width() - 160, preview->height());
            // Leaves time for the pages to be drawn at the new width before the grab.
            QTest::qWait(400);
            QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-pdf-narrow.png"));
        }
        preview->close();
        QTRY_VERIFY(!preview->isVisible());
    }

    // A page of any shape shows within a bound: laid out at most 20 times
    // as tall as wide or as wide as tall (as chat pictures are), and drawn
    // in pictures of at most PdfPage::maxPicturePixels with no side longer
    // than the largest texture; a page larger than that is drawn in the
    // slice in sight, which follows as it scrolls.
    void pdfPageShapes_data()
    {
        // Height to width is about 1.29 for letter and 19.6 for the long page, both inside the
        // bound of 20. The two strips, at 1000 and 4800, are far beyond it, and the band, at 0.03,
        // is below 1/20. An empty shot means that no picture is saved.
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QString>("shot");
        QTest::newRow("letter") << QSizeF(612, 792) << QString();
        QTest::newRow("a long page") << QSizeF(612, 12000) << QString("library-preview-pdf-long.png");
        QTest::newRow("a strip 1 by 1000") << QSizeF(1, 1000) << QString("library-preview-pdf-strip.png");
        QTest::newRow("a strip 3 by 14400") << QSizeF(3, 14400) << QString();
        QTest::newRow("a band 2000 by 60") << QSizeF(2000, 60) << QString("library-preview-pdf-band.png");
    }
    void pdfPageShapes()
    {
        QFETCH(QSizeF, points);
        QFETCH(QString, shot);
        OpenedPreview preview(*m_engine, "Shape.pdf", halfBlackPdf(points));
        QVERIFY(preview.window);
        auto *document = preview.window->findChild<PdfPages *>();
        QVERIFY(document);
        // Records the pictures delivered from here on, including those made while scrolling; they
        // are checked against the bound at the end.
        QSignalSpy pictures(document, &PdfPages::rendered);
        QQuickItem *pages = preview.find("pdfPages");
        QVERIFY(pages);
        QTRY_VERIFY(findItem(pages, "pdfPageImage"));
        QQuickItem *sheet = findItem(pages, "pdfPage");
        QQuickItem *image = findItem(pages, "pdfPageImage");
        QTRY_VERIFY(image->property("drawn").toBool());
        // The frame's shape, and the page's in it.
        const qreal column = pages->width() - 48;
        // The frame's height is the column's width times this ratio held between 1/20 and 20. With
        // a column of 700, the strip of 1 by 1000 gets a frame 14000 high and a sheet 14 wide
        // inside it.
        const qreal ratio = points.height() / points.width();
        const QQuickItem *frame = sheet->parentItem();
        QVERIFY2(qAbs(frame->height() - column * std::clamp(ratio, 1 / 20.0, 20.0)) <= 1,
                 qPrintable(QString::number(frame->height())));
        const QString sheetSize = QStringLiteral("%1 x %2").arg(sheet->width()).arg(sheet->height());
        // Beyond 20 the height is the limit and the sheet is narrower than the column. Otherwise
        // the sheet fills the width, and for the band it is lower than its frame.
        if (ratio > 20)
            QVERIFY2(qAbs(sheet->height() - frame->height()) <= 1 && sheet->width() < column, qPrintable(sheetSize));
        else
            QVERIFY2(qAbs(sheet->width() - column) <= 1 && sheet->height() <= frame->height() + 1,
                     qPrintable(sheetSize));
        // The page's top is black.
        const auto dark = [&](qreal down) {
            // -1 stands for a point outside the window and must not pass as black.
            const int shade = lightness(preview.window, image, down);
            return shade >= 0 && shade <= 60;
        };
        const auto light = [&](qreal down) { return lightness(preview.window, image, down) > 200; };
        // At most 100 pixels down from the top, so the point is in sight even on a page 14000
        // high, where a quarter would be 3500 pixels down. Polled, because the picture arrives
        // after the item.
        QTRY_VERIFY(dark(std::min(0.25, 100 / image->height())));
        if (!shot.isEmpty())
            QVERIFY(preview.window->grabWindow().save(outputDir() + "/" + shot));

        // Scrolled to its middle, it turns white just there; at the end it
        // is white.
        const auto scrollTo = [&](qreal y) {
            // Setting contentY directly isn't held to the list's bounds, so it is stopped at the
            // end here.
            pages->setProperty("contentY", std::min(y, contentEnd(pages)));
        };
        // The middle of the page as a position in the list's content, the same scale as contentY.
        const qreal middle =
            image->mapToItem(pages->property("contentItem").value<QQuickItem *>(), QPointF(0, image->height() / 2)).y();
        // Puts the middle of the page at the middle of the view.
        scrollTo(middle - pages->height() / 2);
        // At most 20 pixels to either side of the edge, or a fifth of the height for pages under
        // 100 pixels. This also shows that a slice is drawn at its right place: one that is off by
        // more than this would move the edge.
        const qreal step = std::min(0.2, 20 / image->height());
        QTRY_VERIFY(dark(0.5 - step));
        QTRY_VERIFY(light(0.5 + step));
        scrollTo(contentEnd(pages));
        // At most 100 pixels above the page's end, so that it is in sight.
        QTRY_VERIFY(light(std::max(0.75, 1 - 100 / image->height())));

        // Every picture asked for kept to the bound.
        QVERIFY(!pictures.isEmpty());
        // The second argument of the signal is the picture itself.
        for (const QList<QVariant> &picture : std::as_const(pictures)) {
            const QSize size = picture.at(1).value<QImage>().size();
            // Multiplied in 64 bits, so a picture far over the bound can't overflow into a small
            // number and pass.
            QVERIFY2(qint64(size.width()) * size.height() <= PdfPage::maxPicturePixels &&
                         size.width() <= PdfPage::maxTextureSide() && size.height() <= PdfPage::maxTextureSide(),
                     qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        }
        preview.window->close();
        QTRY_VERIFY(!preview.window->isVisible());
    }

    // What is drawn of a page, for sizes of every kind (device pixels, as at
    // a pixel ratio of 1 or 2): the whole page when it fits, else the rows
    // in sight and around them, within the bound either way.
    void pdfPictures_data()
    {
        // `shown` is the page's size in device pixels, `top` and `bottom` are the rows in sight,
        // and `whole` says whether one picture of the entire page is expected. The strip of 24 by
        // 28476 has under 700,000 pixels and is cut because of its height alone; the page of 20000
        // by 1000 is shrunk to fit the texture and then drawn whole.
        QTest::addColumn<QSizeF>("shown");
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("bottom");
        QTest::addColumn<bool>("whole");
        QTest::newRow("letter") << QSizeF(710, 919) << 0.0 << 560.0 << true;
        QTest::newRow("letter, ratio 2") << QSizeF(1420, 1838) << 0.0 << 1120.0 << true;
        QTest::newRow("letter, ratio 2, a wide window") << QSizeF(3744, 4845) << 1000.0 << 3000.0 << false;
        QTest::newRow("a long page") << QSizeF(710, 13961) << 5000.0 << 5560.0 << false;
        QTest::newRow("a long page, ratio 2") << QSizeF(1420, 27922) << 26000.0 << 27922.0 << false;
        QTest::newRow("a strip, ratio 2") << QSizeF(24, 28476) << 0.0 << 1120.0 << false;
        QTest::newRow("a page never clamped") << QSizeF(750, 751998) << 400000.0 << 400600.0 << false;
        QTest::newRow("wider than a texture") << QSizeF(20000, 1000) << 0.0 << 1000.0 << true;
        QTest::newRow("wide, much in sight") << QSizeF(8000, 40000) << 1000.0 << 7000.0 << false;
        QTest::newRow("nothing in sight") << QSizeF(1420, 27922) << 0.0 << 0.0 << false;
    }
    void pdfPictures()
    {
        QFETCH(QSizeF, shown);
        QFETCH(qreal, top);
        QFETCH(qreal, bottom);
        QFETCH(bool, whole);
        // A fixed texture side rather than the machine's own, so the expected results are the same
        // on any graphics hardware.
        constexpr int side = 8192;
        const PdfPicture picture = PdfPage::pictureFor(shown, top, bottom, side);
        // The worked-out picture in words, for the message of a failing check.
        const QString said = QStringLiteral("page %1 x %2, area %3, %4 %5 x %6")
                                 .arg(picture.page.width())
                                 .arg(picture.page.height())
                                 .arg(picture.area.x())
                                 .arg(picture.area.y())
                                 .arg(picture.area.width())
                                 .arg(picture.area.height());
        // With no rows in sight nothing is to be drawn, and the checks on scale and coverage below
        // would have nothing to measure.
        if (bottom <= top) {
            QVERIFY2(picture.area.isEmpty(), qPrintable(said));
            return;
        }
        // `area` is the part drawn and `page` the full size it is cut from, both at the picture's
        // scale. A whole page is an area that starts at 0, 0 and has the page's size.
        QCOMPARE(picture.area == QRect(QPoint(0, 0), picture.page), whole);
        // At the pixels shown, unless wider than a texture or than the
        // bound lets the rows in sight be.
        if (shown.width() <= side && (whole || (bottom - top + 2) * shown.width() <= PdfPage::maxPicturePixels))
            QCOMPARE(picture.page, shown.toSize());
        QVERIFY2(QRect(QPoint(0, 0), picture.page).contains(picture.area), qPrintable(said));
        QVERIFY2(qint64(picture.area.width()) * picture.area.height() <= PdfPage::maxPicturePixels, qPrintable(said));
        QVERIFY2(picture.area.width() <= side && picture.area.height() <= side, qPrintable(said));
        // The page's shape is kept, at no more pixels than shown.
        const qreal scale = picture.page.width() / shown.width();
        // A page is never drawn larger than shown; the small excess allows for floating point
        // error. The page 20000 wide comes out at no more than 8192 / 20000, about 0.41.
        QVERIFY(scale <= 1.0001);
        // The width is rounded to whole pixels, and an error of one pixel there is worth height /
        // width rows. On the strip of 24 by 28476 that is about 1186 rows, so a fixed tolerance
        // wouldn't do.
        QVERIFY2(qAbs(picture.page.height() - shown.height() * scale) <= shown.height() / shown.width() + 1,
                 qPrintable(said));
        // The rows in sight are in the picture.
        QVERIFY2(picture.area.top() <= top * scale + 1 && picture.area.bottom() + 1 >= bottom * scale - 1,
                 qPrintable(said));
    }

    // Closing the preview never waits for a page being drawn: a page that
    // takes long to draw, closed while it is drawn, closes in a small part
    // of the time the drawing takes.
    void pdfPreviewClosesAtOnce()
    {
        // Thousands of small squares, each a path to fill.
        QByteArray squares;
        // 264 rows of 204 squares, 53,856 in all. At 3 points apart they cover exactly 612 by 792
        // points.
        for (int y = 0; y < 264; ++y)
            for (int x = 0; x < 204; ++x)
                squares += QByteArray::number(x * 3) + ' ' + QByteArray::number(y * 3) + " 2 2 re f\n";
        const QByteArray body = talvo::test::samples::pdfPage(612, 792, squares);
        QElapsedTimer clock;
        // Kept outside the block because the second half compares its own time with it.
        qint64 drawMs = 0;
        {
            // The first preview is opened, timed and destroyed inside this block, so it can't
            // compete with the second one for drawing time.
            OpenedPreview preview(*m_engine, "Squares.pdf", body);
            QVERIFY(preview.window);
            clock.start();
            // Long limits, because the page is made to draw slowly and a loaded machine can take
            // many times longer.
            QTRY_VERIFY_WITH_TIMEOUT(findItem(preview.window->contentItem(), "pdfPageImage"), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(
                findItem(preview.window->contentItem(), "pdfPageImage")->property("drawn").toBool(), 60000);
            drawMs = clock.elapsed();
            preview.window->close();
            QTRY_VERIFY(!preview.window->isVisible());
        }
        // The drawing has to be slow for the rest to mean anything: the second preview is closed
        // about 100 ms in, and the page must not have been finished by then.
        QVERIFY2(drawMs >= 400, qPrintable(QStringLiteral("the page drew in %1 ms").arg(drawMs)));

        OpenedPreview preview(*m_engine, "Squares.pdf", body);
        QVERIFY(preview.window);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(preview.window->contentItem(), "pdfPageImage"), 20000);
        // Turns null when the document is destroyed, so the wait below covers its cleaning up and
        // not just the window disappearing.
        QPointer<PdfPages> document = preview.window->findChild<PdfPages *>();
        QVERIFY(document);
        // The drawing is under way.
        QTest::qWait(100);
        // If the page were already drawn, closing would have nothing to wait for and the test
        // would prove nothing.
        QVERIFY(!findItem(preview.window->contentItem(), "pdfPageImage")->property("drawn").toBool());
        clock.start();
        preview.window->close();
        // The generous limit lets a slow close run to its end, so that it fails on the comparison
        // below with both times printed.
        QVERIFY(QTest::qWaitFor([&] { return !document && !preview.window->isVisible(); }, 60000));
        const qint64 closeMs = clock.elapsed();
        // Under a quarter of the drawing time: if the page takes 800 ms, closing has to take less
        // than 200 ms.
        QVERIFY2(closeMs * 4 < drawMs, qPrintable(QStringLiteral("closed in %1 ms; the page draws in %2 ms")
                                                      .arg(closeMs)
                                                      .arg(drawMs)));
    }

    // The pages of a PDF take the keyboard as a text does: the keys move
    // them at once, and again after a click into a page.
    void pdfPreviewKeys()
    {
        // Measured from the bottom of a page 4000 points high, 3900 is near the top and 60 near
        // the end, so the saved shot shows which end was reached.
        const QByteArray body = talvo::test::samples::pdfPage(
            612, 4000, "BT /F1 40 Tf 72 3900 Td (Top) Tj ET BT /F1 40 Tf 72 60 Td (Bottom) Tj ET");
        OpenedPreview preview(*m_engine, "Long.pdf", body);
        QVERIFY(preview.window);
        QQuickItem *pages = preview.find("pdfPages");
        QVERIFY(pages);
        QTRY_VERIFY(findItem(pages, "pdfPage"));
        // The pages have the focus as soon as the window is open, with no click first.
        QTRY_VERIFY(pages->hasActiveFocus());
        const auto y = [&] { return pages->property("contentY").toReal(); };
        // The resting position need not be 0, so positions below are counted from it.
        const qreal top = y();
        // Paging moves by the view's height less 40 pixels, which keeps a strip of the previous
        // screen in sight.
        const qreal page = pages->height() - 40;
        // Leaves room for more than three steps, so no step below is cut short by the end of the
        // content.
        QVERIFY(contentEnd(pages) > top + 3 * page);
        const auto key = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(preview.window, key, modifiers);
        };
        key(Qt::Key_PageDown);
        QTRY_COMPARE(y(), top + page);
        key(Qt::Key_Space);
        QTRY_COMPARE(y(), top + 2 * page);
        key(Qt::Key_Up);
        // An arrow key moves 40 pixels, so from two pages down this is two pages less 40.
        QTRY_COMPARE(y(), top + 2 * page - 40);
        key(Qt::Key_PageUp);
        QTRY_COMPARE(y(), top + page - 40);
        key(Qt::Key_End);
        QTRY_COMPARE(y(), contentEnd(pages));
        key(Qt::Key_Home);
        QTRY_COMPARE(y(), top);
        key(Qt::Key_End, Qt::ControlModifier);
        QTRY_COMPARE(y(), contentEnd(pages));
        QTest::qWait(200);
        QVERIFY(preview.window->grabWindow().save(outputDir() + "/library-preview-pdf-end.png"));
        key(Qt::Key_Home, Qt::ControlModifier);
        QTRY_COMPARE(y(), top);

        // A click into a page leaves the keys with the pages.
        QQuickItem *sheet = findItem(pages, "pdfPage");
        // The sheet could take the focus with the click and swallow the keys; the Page Down after
        // it shows that it doesn't.
        QTest::mouseClick(preview.window, Qt::LeftButton, {},
                          sheet->mapToScene(QPointF(sheet->width() / 2, 100)).toPoint());
        key(Qt::Key_PageDown);
        QTRY_COMPARE(y(), top + page);
        preview.window->close();
        QTRY_VERIFY(!preview.window->isVisible());
    }

    // A long text is cut into pieces of whole lines as the view shows them:
    // each piece lays out into exactly the lines worked out for it (none is
    // too wide, so none wraps again), and the pieces with the paragraph ends
    // between them are the text.
    void textPieces_data()
    {
        // Texts that are hard to cut in different ways: no place to break, many places, breaks
        // after punctuation, paragraph ends of one and two characters, and a script written
        // without spaces.
        QTest::addColumn<QString>("text");
        const QString hex = QString::fromLatin1(talvo::test::samples::hexDump(20000));
        QString words;
        // Three thousand words with no line end, so that the pieces have to be cut inside one
        // paragraph.
        for (int i = 0; i < 3000; ++i)
            words += QStringLiteral("word%1 ").arg(i % 97);
        QString lines;
        for (int i = 0; i < 200; ++i)
            lines += QStringLiteral("Line %1 of a plain file\n").arg(i);
        QTest::newRow("hex dump on one line") << hex;
        QTest::newRow("words on one line") << words;
        QTest::newRow("words around a long run") << words.left(3000) + hex.left(9000) + " " + words.left(5000);
        QTest::newRow("short lines") << lines;
        QTest::newRow("windows line ends and empty lines")
            << QString(lines).replace("\n", "\r\n").replace("Line 5 ", "\r\n\r\n") + "\r\n";
        // Runs of four spaces, so that lines often end in spaces that hang over the width.
        QTest::newRow("spaces at line ends") << QString(words).replace(" ", "    ");
        // The second replacement also hits word10 to word19, so "word12" becomes "(a,b);2" and
        // brackets and commas fall at varying places in a line.
        QTest::newRow("punctuation") << QString(words).replace(" ", "-").replace("word1", "(a,b);");
        QTest::newRow("a run of Thai") << QString(20000, QChar(0x0E01));
    }
    void textPieces()
    {
        QFETCH(QString, text);
        // The model works out the lines, and a Repeater lays its pieces out in real text items
        // with the same font and width. A Repeater makes its items all at once, so the number of
        // items can be compared with the number of rows.
        ViewHarness view(*m_engine, R"(
import QtQuick
import Talvo.Design
import Talvo.Pages
Column {
    id: root
    property string shown
    width: 700
    PreviewText {
        id: pieces
        objectName: "pieces"
        text: root.shown
        font: Qt.font({ family: Theme.monoFamily, pixelSize: Theme.callout.size })
        lineWidth: 668
    }
    Repeater {
        model: pieces
        TalvoText {
            required property string pieceText
            required property int pieceLines
            objectName: "piece"
            width: pieces.lineWidth
            text: pieceText
            style: Theme.callout
            font: pieces.font
            wrapMode: Text.Wrap
        }
    }
})",
                         {{"shown", text}}, {.size = {700, 400}, .shotPrefix = "library-"});
        auto *model = view.root->findChild<PreviewText *>("pieces");
        QVERIFY(model);
        // A text that fits in one piece would test no cut.
        QVERIFY(model->rowCount() > 1);
        QString joined;
        // How far into the text the pieces read so far reach.
        int end = 0;
        for (int i = 0; i < model->rowCount(); ++i) {
            const int start = model->data(model->index(i), PreviewText::StartRole).toInt();
            // What lies between two pieces belongs to neither. It is empty where a paragraph was
            // cut and one line end where a paragraph finished; anything else would be lost text.
            const QString between = text.mid(end, start - end);
            QVERIFY2(between.isEmpty() || between == "\n" || between == "\r\n", qPrintable(QString::number(i)));
            // Shown with a line separator where a line wraps, a carriage
            // return before a line feed as nothing.
            const QString shown = model->data(model->index(i), PreviewText::TextRole).toString();
            // Turns the shown form back into the source: wrap marks go, and the zero width space
            // that stands for a carriage return becomes one again. The test texts contain neither
            // character themselves.
            joined += between + QString(shown).remove(QChar::LineSeparator).replace(QChar(0x200B), u'\r');
            // While the pieces match, what has been joined is the beginning of the text, so its
            // length is also the position in it.
            end = int(joined.size());
            QVERIFY(model->data(model->index(i), PreviewText::LinesRole).toInt() <= 4 * PreviewText::linesPerPiece);
        }
        QCOMPARE(joined, text);
        const QList<QQuickItem *> made = view.all("piece");
        QCOMPARE(made.size(), model->rowCount());
        // An item with more lines than worked out would be taller than the model assumes, and one
        // of its lines would have wrapped a second time.
        for (QQuickItem *piece : made)
            QVERIFY2(piece->property("lineCount").toInt() == piece->property("pieceLines").toInt(),
                     qPrintable(QStringLiteral("%1 laid out, %2 worked out: %3")
                                    .arg(piece->property("lineCount").toInt())
                                    .arg(piece->property("pieceLines").toInt())
                                    .arg(textOf(piece).left(120))));
    }

    // The lines break where the text layout breaks the whole paragraph
    // (as they did when the break opportunities were looked for over the
    // whole paragraph): ordinary text of several scripts, each many lines
    // long, laid out as the preview does.
    void linesAsTheLayoutMakesThem_data()
    {
        QTest::addColumn<QString>("paragraph");
        // Whole repetitions until 10,000 characters are reached, so that the text runs over many
        // lines.
        const auto repeated = [](const QString &part) {
            QString out;
            while (out.size() < 10000)
                out += part;
            return out;
        };
        QTest::newRow("Latin words") << repeated("The quick brown fox jumps over the lazy dog (again); ");
        QTest::newRow("CJK") << repeated(QString::fromUtf8("我能吞下玻璃而不伤身体。日本語の文章も、ここに。"));
        QTest::newRow("Thai with spaces") << repeated(
            QString::fromUtf8("ภาษาไทยเป็นภาษาที่สวยงาม ฉันกินกระจกได้ แต่มันไม่ทำให้ฉันเจ็บ "));
        QTest::newRow("one unbroken run") << QString::fromLatin1(talvo::test::samples::hexDump(10000));
        // Accents as separate characters after their letters: a line must not begin with an accent
        // that belongs to the letter before it.
        QTest::newRow("accents that combine") << repeated(QString::fromUtf8("Cafe\u0301 nai\u0308ve re\u0301sume\u0301, n\u0303o; "));
    }
    void linesAsTheLayoutMakesThem()
    {
        QFETCH(QString, paragraph);
        // The preview's font and width.
        QFont font(talvo::monoFamily());
        font.setPixelSize(int(TypeStyle::callout.size));
        constexpr qreal width = 668;
        // The model is used on its own here, without QML, so the comparison involves nothing but
        // where lines start.
        PreviewText model;
        model.setFont(font);
        model.setLineWidth(width);
        model.setText(paragraph);
        QList<int> ours;
        // Runs through the pieces and puts their line starts into one list. lineStart() counts
        // from the start of the text, and the text is a single paragraph, so the numbers compare
        // directly with those of the layout.
        for (int piece = 0; piece < model.rowCount(); ++piece) {
            const int lines = model.data(model.index(piece), PreviewText::LinesRole).toInt();
            for (int line = 0; line < lines; ++line)
                ours.append(model.lineStart(piece, line));
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // The metrics and wrap mode have to be those the preview's text items use; with others the
        // layout would break lines elsewhere for reasons that have nothing to do with the cutting.
        option.setUseDesignMetrics(true);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<int> theirs;
        // The width is set before the next createLine(), since it decides where this line ends and
        // so where the next one starts. An invalid line means the text is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            theirs.append(line.textStart());
        }
        layout.endLayout();
        QCOMPARE(ours, theirs);
    }

    // A long text opens at its top in pieces, and the keys take it to its
    // end and back.
    void textPreviewScrolls()
    {
        // Sixty short lines to recognise the top by, one very long line to make many pieces, and a
        // last line to recognise the end by.
        QString text;
        for (int i = 0; i < 60; ++i)
            text += QStringLiteral("Line %1 says hello\n").arg(i, 2, 10, QChar('0'));
        text += QString::fromLatin1(talvo::test::samples::hexDump(40000)) + "\nThe end.";
        LibraryFixture f;
        // The text is plain ASCII, so its number of characters is also its size in bytes.
        f.list(filesPage({entryJson("notes.txt", "notes.txt", "file", text.size())}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(text.toUtf8(), "text/plain"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_notes.txt"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        scene.click(scene.in("", "libraryRow_notes.txt"));
        QTRY_VERIFY(preview->isVisible());
        // Short lines share a piece, and the long line is cut into several.
        QTRY_VERIFY(shownPieces(preview).size() >= 3);
        QVERIFY(textOf(shownPieces(preview).constFirst()).startsWith("Line 00 says hello\nLine 01"));
        auto *view = findItem(preview->contentItem(), "libraryPreviewText");
        // The text takes the keyboard on opening, so the keys below work without a click.
        QTRY_VERIFY(view->hasActiveFocus());
        // Only what is in sight (and a little around it) is made.
        QVERIFY(shownPieces(preview).size() < 12);

        QTest::keyClick(preview, Qt::Key_End);
        // Asked of the last piece made: it can hold the end of the text only once the view has
        // gone there.
        QTRY_VERIFY(textOf(shownPieces(preview).constLast()).endsWith("The end."));
        QTest::qWait(50);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-text-end.png"));
        QTest::keyClick(preview, Qt::Key_Home);
        QTRY_VERIFY(textOf(shownPieces(preview).constFirst()).startsWith("Line 00"));
        const qreal top = view->property("contentY").toReal();
        QTest::keyClick(preview, Qt::Key_PageDown);
        // The same step as in the PDF pages: the view's height less 40 pixels.
        QTRY_COMPARE(view->property("contentY").toReal(), top + view->height() - 40);
        preview->close();
        QTRY_VERIFY(!preview->isVisible());
    }

    // Made narrower, the text is cut again for the new width and the line
    // at the top stays at the top.
    void textPreviewFollowsTheWidth()
    {
        // One line of hex with no places to break, so a new width moves every line start after the
        // first.
        const QString text = QString::fromLatin1(talvo::test::samples::hexDump(qint64{64} * 1024));
        LibraryFixture f;
        f.list(filesPage({entryJson("dump.hex", "dump.hex", "file", text.size())}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(text.toUtf8(), "text/plain"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_dump.hex"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        scene.click(scene.in("", "libraryRow_dump.hex"));
        QTRY_VERIFY(preview->isVisible());
        QTRY_VERIFY(!shownPieces(preview).isEmpty());
        auto *view = findItem(preview->contentItem(), "libraryPreviewText");
        auto *model = preview->findChild<PreviewText *>();
        QTest::qWait(300);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-hex.png"));
        // Away from the beginning, so the offset at the top isn't 0, which would stay the same at
        // any width.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 10), Q_ARG(int, 0)); // Beginning
        // Where the line at the view's top starts in the text.
        const qreal lineHeight = shownPieces(preview).constFirst()->height() /
                                 shownPieces(preview).constFirst()->property("lineCount").toInt();
        // Finds the piece that crosses the view's top edge, then the line in it, and returns where
        // that line starts in the text. The result can be compared across widths, while piece and
        // line numbers can't.
        const auto offsetAtTop = [&] {
            const qreal y = view->property("contentY").toReal();
            for (QQuickItem *p : shownPieces(preview)) {
                if (y < p->y() || y >= p->y() + p->height())
                    continue;
                // Wrap marks are taken out so that the piece can be found in the source text. The
                // first match is used, which fits here because pieces are long enough not to
                // repeat.
                const int piece = model->pieceAt(int(text.indexOf(textOf(p).remove(QChar::LineSeparator))));
                return model->lineStart(piece, int((y - p->y()) / lineHeight));
            }
            // No piece crosses the edge, as can be the case for a moment while the text is being
            // cut again; the callers poll until one does.
            return -1;
        };
        QTRY_VERIFY(offsetAtTop() > 0);
        const int top = offsetAtTop();
        const qreal before = model->lineWidth();
        preview->resize(preview->width() - 120, preview->height());
        // The new width arrives after the resize, and an offset read before then would still be
        // the old cut's.
        QTRY_VERIFY(model->lineWidth() < before);
        QTRY_VERIFY(offsetAtTop() >= 0);
        // The line at the top holds the offset that was at the top.
        const int after = offsetAtTop();
        // The line now at the top has to start at or before the old offset and still contain it. A
        // quarter of the width is a generous count of characters in a line, at 4 pixels each:
        // under 137 at a width of 548.
        QVERIFY2(after <= top && top - after < model->lineWidth() / 4,
                 qPrintable(QStringLiteral("%1 then %2").arg(top).arg(after)));
        const QList<QQuickItem *> shown = shownPieces(preview);
        // The pieces made for the new width also lay out into the lines worked out for them.
        for (QQuickItem *p : shown)
            QCOMPARE(p->property("lineCount").toInt(), p->property("pieceLines").toInt());
        preview->close();
        QTRY_VERIFY(!preview->isVisible());
    }

    // A document the desktop has no application for (xdg-open: "no method
    // available"): the preview window says so and saves a copy where the
    // person chooses. What the opener prints, the copy's path with it,
    // reaches neither the app's standard error nor its log.
    void desktopThatCannotOpenOffersACopy()
    {
        // Prints the path to both output streams and exits with a failure, so a leak through
        // either one would show up below.
        FakeXdgOpen desktop("echo \"xdg-open: no method available for opening '$1'\" >&2\necho \"$1\"\nexit 3");
        LibraryFolder::setExternalOpener({}); // the desktop's own
        LibraryFixture f;
        const QByteArray letter = talvo::test::samples::odt("Dear Ana");
        f.list(filesPage({entryJson("Letter.odt", "Letter.odt", "file", letter.size())}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes(letter, "application/octet-stream"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Letter.odt"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        QStringList logged;
        // From here on countNullReceivers collects what the main thread logs.
        loggedMessages = &logged;
        // Started before the click, so it is in place when the opener is run and inherits the
        // standard error.
        StandardErrorCapture standardError;

        scene.click(scene.in("", "libraryRow_Letter.odt"));
        // The desktop is asked first, and the window appears because it couldn't open the file.
        QTRY_COMPARE(desktop.asked().size(), 1);
        QTRY_VERIFY(preview->isVisible());
        const QString copy = scene.state("")->preview().toLocalFile();
        QCOMPARE(desktop.asked().at(0), copy);
        QCOMPARE(preview->title(), QString("Letter.odt"));
        QQuickItem *other = findItem(preview->contentItem(), "libraryPreviewOther");
        QTRY_VERIFY(other->isVisible());
        const QString message = textOf(findItem(preview->contentItem(), "libraryPreviewOtherMessage"));
        // The reason in the brackets depends on how the opener failed, so only the text around it
        // is checked.
        QVERIFY2(message.startsWith("No app on this computer could open this file (") &&
                     message.endsWith("). Save a copy to open it another way."),
                 qPrintable(message));
        QTest::qWait(300);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview-desktop-cannot-open.png"));

        // "Save a Copy…" writes the file where the person chooses.
        QObject *dialog = preview->findChild<QObject *>("libraryPreviewFolderDialog");
        QQuickItem *save = findItem(preview->contentItem(), "libraryPreviewSave");
        QVERIFY(save->isVisible());
        // The click point is worked out from the button's position, so the button has to have
        // stopped moving.
        QVERIFY(waitUntilStill(save));
        QTest::mouseClick(preview, Qt::LeftButton, {},
                          save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
        QTRY_VERIFY(dialog->property("visible").toBool());
        QTemporaryDir target;
        // Choosing a folder is played by setting the dialog's property and accepting it by name,
        // which avoids depending on the layout of the dialog.
        dialog->setProperty("selectedFolder", QUrl::fromLocalFile(target.path()));
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_VERIFY(!preview->isVisible());
        QFile saved(target.path() + "/Letter.odt");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), letter);
        // Saving closes the preview, and with it the temporary copy goes; the saved file is a
        // separate one.
        QVERIFY(!QFile::exists(copy));

        // The standard error, the log and the opener are put back before the checks, so a failing
        // check prints where it should and later tests don't reach the desktop.
        const QByteArray written = standardError.end();
        loggedMessages = nullptr;
        LibraryFolder::setExternalOpener(openingAnything());
        QVERIFY2(!written.contains("no method available"), written.constData());
        // Compared as the bytes the path has on disk, since the captured output is bytes and not
        // text.
        QVERIFY2(!written.contains(QFile::encodeName(copy)), written.constData());
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(copy), qPrintable(line));
    }

    // "Save a Copy…" opens the folder chooser (here, with no desktop portal,
    // Qt's own dialog); cancelling it keeps the preview.
    void saveCopyOpensTheFolderChooser()
    {
        LibraryFixture f;
        // A program with no extension, so its kind has to come from its content.
        f.list(filesPage({entryJson("tool", "tool")}));
        f.service.on("GET", LibraryFixture::contentPath,
                     Reply::bytes(talvo::test::samples::elf(), "application/octet-stream"));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_tool"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        scene.click(scene.in("", "libraryRow_tool"));
        QTRY_VERIFY(preview->isVisible());
        QObject *dialog = preview->findChild<QObject *>("libraryPreviewFolderDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());
        QQuickItem *save = findItem(preview->contentItem(), "libraryPreviewSave");
        QVERIFY(waitUntilStill(save));
        QTest::mouseClick(preview, Qt::LeftButton, {},
                          save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
        QTRY_VERIFY(dialog->property("visible").toBool());
        QTest::qWait(100);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-save-copy-dialog.png"));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Cancelling gives up the saving and not the preview.
        QVERIFY(preview->isVisible());
        QCOMPARE(scene.state("")->previewKind(), QString("other"));
        // Choosing a folder saves there and closes the preview.
        QTemporaryDir target;
        // The second time the dialog is opened by calling it, since the button has already been
        // shown to work.
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(target.path()));
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("visible").toBool());
        dialog->setProperty("selectedFolder", QUrl::fromLocalFile(target.path()));
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_VERIFY(!preview->isVisible());
        // Saved under the file's own name in the chosen folder.
        QVERIFY(QFile::exists(target.path() + "/tool"));
    }

    // The keys: arrows through the rows, Return opens, Delete asks first,
    // Backspace and Alt+Left go back a folder.
    void keyboard()
    {
        LibraryFixture f;
        serve(f);
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::json(QByteArray("{}")));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        // The back control sits before the title, on the left.
        QVERIFY(!scene.shows("", "libraryBack"));
        // Items get active focus only while their window is active, so the window is activated
        // before the list is given the focus.
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        QQuickItem *list = scene.in("", "libraryPage");
        list->forceActiveFocus();
        // With nothing selected, the first Down selects the first row. Two more pass Receipts and
        // reach Beach.jpg, as folders come before files.
        scene.key(Qt::Key_Down);
        QTRY_VERIFY(scene.find(scene.in("", "libraryRow_Projects"), "libraryRowSelection")->isVisible());
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Down);
        QTRY_VERIFY(scene.find(scene.in("", "libraryRow_Beach.jpg"), "libraryRowSelection")->isVisible());
        QVERIFY(!scene.find(scene.in("", "libraryRow_Projects"), "libraryRowSelection")->isVisible());
        scene.key(Qt::Key_Up);
        QTRY_VERIFY(scene.find(scene.in("", "libraryRow_Receipts"), "libraryRowSelection")->isVisible());
        // Back to Beach.jpg, the file that the Delete key is tried on.
        scene.key(Qt::Key_Down);

        // Delete asks; Escape keeps the file.
        scene.key(Qt::Key_Delete);
        QQuickItem *question = nullptr;
        QTRY_VERIFY([&] {
            question = findItem(scene.window.contentItem(), "libraryDeleteTitle");
            return question && question->isVisible();
        }());
        // The question names the file as its row does, without the extension.
        QCOMPARE(textOf(question), QString::fromUtf8("Delete \u201CBeach\u201D?"));
        scene.shoot("delete-question");
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY(!question->isVisible());
        // A delete sent by mistake would take a moment to arrive, so the count is read after a
        // pause.
        waitWhileNothingMoreShouldHappen(100);
        QCOMPARE(f.service.count("DELETE", LibraryFixture::filesPath), 0);
        // Delete, then Return, deletes it.
        scene.key(Qt::Key_Delete);
        // The question is the same item as before, shown again, so the pointer found earlier still
        // serves.
        QTRY_VERIFY(question->isVisible());
        scene.key(Qt::Key_Return);
        QTRY_COMPARE(f.service.count("DELETE", LibraryFixture::filesPath), 1);
        QCOMPARE(f.service.last("DELETE", LibraryFixture::filesPath).queryValue("path"), QString("Beach.jpg"));
        // The keys that follow are meant for the list, so the question has to be gone first.
        QTRY_VERIFY(!question->isVisible());

        // Return on a folder opens it, and the keys go on in its page.
        scene.key(Qt::Key_Home);
        QTRY_VERIFY(scene.find(scene.in("", "libraryRow_Projects"), "libraryRowSelection")->isVisible());
        scene.key(Qt::Key_Return);
        QTRY_VERIFY(scene.shows("Projects", "libraryRow_Projects/Budget.xlsx"));
        QVERIFY(scene.shows("Projects", "libraryBack"));
        QQuickItem *back = scene.in("Projects", "libraryBack");
        QQuickItem *title = scene.in("Projects", "pageTitle");
        // Compared in scene coordinates, because the two items need not have the same parent.
        QVERIFY(back->mapToScene({0, 0}).x() < title->mapToScene({0, 0}).x());
        QVERIFY(back->mapToScene({0, 0}).x() < scene.page("Projects")->width() / 2);
        scene.shoot("folder");
        scene.key(Qt::Key_Backspace);
        QTRY_VERIFY(!scene.page("Projects"));
        QTRY_VERIFY(scene.page("")->isVisible());

        // Alt+Left too; Backspace in the search field edits the search.
        scene.click(scene.in("", "libraryRow_Projects"));
        QTRY_VERIFY(scene.shows("Projects", "librarySearch"));
        scene.click(scene.in("Projects", "librarySearch"));
        QTest::keyClick(&scene.window, 'b');
        scene.key(Qt::Key_Backspace);
        waitWhileNothingMoreShouldHappen(100);
        // Backspace took away the letter "b" and did not leave the folder, although outside the
        // search field it would.
        QVERIFY(scene.page("Projects"));
        // Sent while the search field still has the focus: unlike Backspace, this key goes back
        // from there too.
        scene.key(Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(!scene.page("Projects"));
    }

    // After rows were selected with the keys, typing in the search keeps
    // going into the search while the rows it filters out go.
    void searchKeepsTheKeysAfterSelecting()
    {
        // "Receipts", the selected row, contains "t" but not "tr", so it disappears at the second
        // letter. If the focus went with it, the remaining letters would not reach the search.
        LibraryFixture f;
        serve(f);
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.in("", "libraryPage")->forceActiveFocus();
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Down);
        // Makes sure that there is a selected row to lose before the typing starts.
        QTRY_VERIFY(scene.find(scene.in("", "libraryRow_Receipts"), "libraryRowSelection")->isVisible());
        scene.click(scene.in("", "librarySearch"));
        // Each key once the list has caught up with the one before.
        for (QChar c : QString("trip")) {
            QTest::keyClick(&scene.window, c.toLatin1());
            QTest::qWait(50);
        }
        // The whole word arrived, so no letter was dropped or taken as a list key.
        QTRY_COMPARE(scene.state("")->search(), QString("trip"));
        QTRY_COMPARE(scene.rows(""), QStringList({"Trip plan.md"}));
    }

    // Rows are made as they come into view: a folder of thousands makes a
    // screenful, and scrolling to its end makes the last ones.
    void rowsAreMadeLazily()
    {
        LibraryFixture f;
        // Four digits with leading zeros make name order the same as number order, so s0 is the
        // first row and s1999 the last.
        QJsonArray entries;
        for (int i = 0; i < 2000; ++i)
            entries.append(
                entryJson(QString("Scan %1.txt").arg(i, 4, 10, QChar('0')), QString("s%1").arg(i), "file", 100));
        f.list(filesPage(entries));
        LibraryHarness scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_s0"));
        // Well above what fits in a window 640 pixels high with some rows to spare around it, and
        // far below 2000.
        QVERIFY2(scene.rows("").size() < 60, qPrintable(QString::number(scene.rows("").size())));
        auto *list = qobject_cast<QQuickItem *>(scene.in("", "libraryPage"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(scene.in("", "libraryRow_s1999"));
        // The first rows are released again, so the number of rows stays small after scrolling and
        // not just at the start.
        QTRY_VERIFY(!scene.in("", "libraryRow_s0"));
        QVERIFY(scene.rows("").size() < 60);
    }
};

// Supplies main(). The moc output is included after it because the class with Q_OBJECT is declared
// in a source file and not in a header.
QTEST_MAIN(TestLibraryView)
#include "tst_libraryview.moc"
