#include "designsetup.h"
#include "fonts.h"
#include "libraryfixture.h"
#include "libraryfolder.h"
#include "viewtesting.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)

using namespace talvo;
using namespace talvo::test;
using talvo::testing::outputDir;

namespace {

// The Library page in an offscreen window, on a model wired to the fake service.
class Scene {
public:
    Scene(QQmlEngine &engine, LibraryModel *model, QSize size = {760, 640})
    {
        window.resize(size);
        window.setColor(Qt::white);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Talvo.Design\nimport Talvo.Pages\n"
                          "LibraryView { width: 760; height: 640 }",
                          QUrl("qrc:/libraryscene.qml"));
        if (component.isError()) {
            qWarning() << component.errors();
            return;
        }
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}})));
        if (root) {
            root->setSize(size);
            root->setParentItem(window.contentItem());
            window.show();
        }
    }
    QQuickItem *find(const QString &name, QQuickItem *from = nullptr) const
    {
        return talvo::testing::findItem(from ? from : root.get(), name);
    }
    QQuickItem *page(const QString &folder) const { return find("libraryFolder_" + folder); }
    // An item of the given page (a pushed page hides the ones below it).
    QQuickItem *in(const QString &folder, const QString &name) const
    {
        QQuickItem *p = page(folder);
        return p ? find(name, p) : nullptr;
    }
    bool shows(const QString &folder, const QString &name) const
    {
        QQuickItem *item = in(folder, name);
        return item && item->isVisible() && page(folder)->isVisible();
    }
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        QVERIFY(talvo::testing::waitUntilStill(item));
        QTest::mouseClick(&window, button, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void shoot(const QString &name)
    {
        QTest::qWait(80);
        const QImage image = window.grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(outputDir() + "/library-" + name + ".png"));
    }
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

QJsonArray rootEntries()
{
    return {entryJson("Projects", "Projects", "dir", std::nullopt, std::nullopt, std::nullopt, 12),
            entryJson("Receipts", "Receipts", "dir", std::nullopt, std::nullopt, std::nullopt, 1),
            entryJson("Quarterly report.pdf", "Quarterly report.pdf", "file", 2400000, "2026-03-02T09:30:00Z"),
            entryJson("Trip plan.md", "Trip plan.md", "file", 5300, std::nullopt, "agent"),
            entryJson("Beach.jpg", "Beach.jpg", "file", 830000)};
}

} // namespace

class TestLibraryView : public QObject {
    Q_OBJECT

private:
    QQmlEngine *m_engine = nullptr;
    QTemporaryDir m_runtime;

    void serve(LibraryFixture &f)
    {
        f.service.handle("GET", LibraryFixture::filesPath, [](const RecordedRequest &r) {
            const QString folder = r.queryValue("path");
            if (folder.isEmpty())
                return Reply::json(filesPage(rootEntries()));
            if (folder == "Projects")
                return Reply::json(filesPage({entryJson("Budget.xlsx", "Projects/Budget.xlsx", "file", 48000)}));
            return Reply::json(filesPage({}));
        });
    }

private slots:
    void initTestCase()
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        talvo::loadFonts();
        m_engine = new QQmlEngine(this);
        talvo::setUpDesign(m_engine);
        LibraryFolder::setExternalOpener([](const QUrl &) {});
    }

    void rowsShowAndFolderOpens()
    {
        LibraryFixture f;
        serve(f);
        Scene scene(*m_engine, &f.model);
        QVERIFY(scene.root);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        QVERIFY(!scene.shows("", "librarySkeleton"));
        QCOMPARE(textOf(scene.in("", "pageTitle")), QString("Library"));
        QVERIFY(!scene.shows("", "libraryBack"));

        QQuickItem *pdf = scene.in("", "libraryRow_Quarterly report.pdf");
        QCOMPARE(textOf(scene.find("libraryRowName", pdf)), QString("Quarterly report"));
        QVERIFY(!scene.find("libraryRowChevron", pdf)->isVisible());
        QVERIFY(scene.find("libraryRowChevron", scene.in("", "libraryRow_Projects"))->isVisible());
        QCOMPARE(textOf(scene.find("libraryRowSubtitle", scene.in("", "libraryRow_Projects"))), QString("12 items"));
        // Folders first, then files by name.
        QQuickItem *rows = scene.in("", "libraryRows");
        QStringList order;
        for (QQuickItem *child : rows->childItems())
            if (child->objectName().startsWith("libraryRow_"))
                order.append(child->objectName().mid(11));
        QCOMPARE(order, QStringList({"Projects", "Receipts", "Beach.jpg", "Quarterly report.pdf", "Trip plan.md"}));
        scene.shoot("root");

        f.service.clearLog();
        scene.click(scene.in("", "libraryRow_Projects"));
        QTRY_VERIFY(scene.shows("Projects", "libraryRow_Projects/Budget.xlsx"));
        QCOMPARE(textOf(scene.in("Projects", "pageTitle")), QString("Projects"));
        QVERIFY(!scene.page("")->isVisible());
        QCOMPARE(f.service.requests().at(0).queryValue("path"), QString("Projects"));

        f.service.clearLog();
        scene.click(scene.in("Projects", "libraryBack"));
        QTRY_VERIFY(scene.page("") && scene.page("")->isVisible());
        QTRY_COMPARE(f.service.count("GET", LibraryFixture::filesPath), 1); // the parent lists again
        QCOMPARE(f.service.requests().at(0).queryValue("path"), QString());
        QTRY_VERIFY(!scene.page("Projects"));
    }

    void emptyStates_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("no search") << "" << "Nothing here yet" << "Drop files here, or ask me to save something for you.";
        QTest::newRow("spaces") << "  " << "No matches" << "";
    }
    void emptyStates()
    {
        QFETCH(QString, search);
        QFETCH(QString, title);
        QFETCH(QString, message);
        LibraryFixture f;
        f.list(filesPage({}));
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryEmpty"));
        if (!search.isEmpty()) {
            scene.click(scene.in("", "librarySearch"));
            for (QChar c : search)
                QTest::keyClick(&scene.window, c.toLatin1());
        }
        QTRY_COMPARE(textOf(scene.in("", "emptyTitle")), title);
        QCOMPARE(textOf(scene.in("", "emptyMessage")), message);
        QCOMPARE(scene.in("", "emptyMessage")->isVisible(), !message.isEmpty());
        QVERIFY(!scene.shows("", "libraryRows"));
        QVERIFY(!scene.shows("", "emptyButton"));
        if (search.isEmpty())
            scene.shoot("empty");
    }

    void searchFilters()
    {
        LibraryFixture f;
        serve(f);
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        scene.click(scene.in("", "librarySearch"));
        for (QChar c : QString("rep"))
            QTest::keyClick(&scene.window, c.toLatin1());
        QTRY_VERIFY(!scene.in("", "libraryRow_Projects"));
        QVERIFY(scene.shows("", "libraryRow_Quarterly report.pdf"));
        QVERIFY(scene.shows("", "libraryRow_Receipts") == false);
    }

    void firstLoadFailureShowsTextOverSkeleton()
    {
        LibraryFixture f;
        f.service.on("GET", LibraryFixture::filesPath, Reply::error(500, "The library is resting."));
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryError"));
        QCOMPARE(textOf(scene.in("", "libraryError")), QString("The library is resting."));
        QVERIFY(scene.shows("", "librarySkeleton"));
        scene.shoot("error");
    }

    void deleteFromMenuActsAtOnce()
    {
        LibraryFixture f;
        serve(f);
        f.service.on("DELETE", LibraryFixture::filesPath, Reply::json(QByteArray("{}")));
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Beach.jpg"));
        f.service.clearLog();
        scene.click(scene.in("", "libraryRow_Beach.jpg"), Qt::RightButton);
        QQuickItem *item = nullptr;
        QTRY_VERIFY((item = talvo::testing::findItem(scene.window.contentItem(), "libraryDelete")) && item->isVisible());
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
        f.service.on("POST", LibraryFixture::uploadPath, Reply::json(QByteArray("{}")).hold());
        QTemporaryDir dir;
        QFile file(dir.path() + "/Scan.pdf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        file.close();
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        auto *folder = scene.page("")->findChild<LibraryFolder *>();
        QVERIFY(folder);
        folder->upload({QUrl::fromLocalFile(file.fileName()), QUrl::fromLocalFile(file.fileName())});
        QTRY_VERIFY(scene.shows("", "libraryUploading"));
        QCOMPARE(textOf(scene.in("", "libraryUploadingText")), QString("Uploading Scan.pdf"));
        scene.page("")->setProperty("isDropTarget", true);
        QVERIFY(scene.shows("", "libraryDropBorder"));
        scene.shoot("uploading");
        scene.page("")->setProperty("isDropTarget", false);
        QVERIFY(!scene.shows("", "libraryDropBorder"));
        // Each upload's request is answered once it has arrived.
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_COMPARE(f.service.count("POST", LibraryFixture::uploadPath), 2);
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(!scene.shows("", "libraryUploading"));
    }

    void fileRowShowsSpinnerWhileOpening()
    {
        LibraryFixture f;
        serve(f);
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("%PDF", "application/pdf").hold());
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Quarterly report.pdf"));
        QQuickItem *row = scene.in("", "libraryRow_Quarterly report.pdf");
        scene.click(row);
        QTRY_VERIFY(scene.find("libraryRowSpinner", row)->isVisible());
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(!scene.find("libraryRowSpinner", row)->isVisible());
    }

    void droppedFilesUploadIntoTheFolder()
    {
        LibraryFixture f;
        serve(f);
        f.service.on("POST", LibraryFixture::uploadPath, Reply::error(500, "Storage is full"));
        QTemporaryDir dir;
        QFile file(dir.path() + "/Dropped.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hi");
        file.close();
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        scene.click(scene.in("", "libraryRow_Projects"));
        QTRY_VERIFY(scene.shows("Projects", "libraryRow_Projects/Budget.xlsx"));

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file.fileName())});
        const QPoint at(300, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&scene.window, &enter);
        QVERIFY(enter.isAccepted());
        QTRY_VERIFY(scene.shows("Projects", "libraryDropBorder"));
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&scene.window, &drop);
        QVERIFY(drop.isAccepted()); // accepted at once, whatever the upload then does
        QVERIFY(!scene.shows("Projects", "libraryDropBorder"));
        QTRY_COMPARE(f.service.count("POST", LibraryFixture::uploadPath), 1);
        const auto r = f.service.last("POST", LibraryFixture::uploadPath);
        QCOMPARE(r.queryValue("folder"), QString("Projects"));
        QCOMPARE(r.queryValue("name"), QString("Dropped.txt"));
        QCOMPARE(r.body, QByteArray("hi"));
        // The closing listing of the folder succeeds and clears the failure.
        QTRY_VERIFY(f.model.errorFor("Projects").isEmpty());
        QCOMPARE(f.service.last("GET", LibraryFixture::filesPath).queryValue("path"), QString("Projects"));
    }

    // The Upload button opens the file chooser (here, with no desktop portal,
    // Qt's own dialog); choosing nothing closes it and uploads nothing.
    void uploadButtonOpensTheFileChooser()
    {
        LibraryFixture f;
        serve(f);
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_Projects"));
        QObject *dialog = scene.page("")->findChild<QObject *>("libraryFileDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());
        scene.click(scene.in("", "libraryUpload"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QTest::qWait(100);
        QVERIFY(scene.window.grabWindow().save(outputDir() + "/library-upload-dialog.png"));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Opens again after a cancel.
        scene.click(scene.in("", "libraryUpload"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(f.service.count("POST", LibraryFixture::uploadPath), 0);
    }

    void textFileOpensInPreviewWindow()
    {
        LibraryFixture f;
        f.list(filesPage({entryJson("notes.txt", "notes.txt", "file", 11)}));
        f.service.on("GET", LibraryFixture::contentPath, Reply::bytes("Buy milk.\nCall Ana.", "text/plain"));
        Scene scene(*m_engine, &f.model);
        QTRY_VERIFY(scene.shows("", "libraryRow_notes.txt"));
        auto *preview = scene.page("")->findChild<QQuickWindow *>("libraryPreview");
        QVERIFY(preview);
        QVERIFY(!preview->isVisible());
        scene.click(scene.in("", "libraryRow_notes.txt"));
        QTRY_VERIFY(preview->isVisible());
        QCOMPARE(preview->title(), QString("notes.txt"));
        QQuickItem *text = talvo::testing::findItem(preview->contentItem(), "libraryPreviewText");
        QVERIFY(text && text->isVisible());
        QCOMPARE(textOf(text), QString("Buy milk.\nCall Ana."));
        QTest::qWait(80);
        QVERIFY(preview->grabWindow().save(outputDir() + "/library-preview.png"));
        preview->close();
        QTRY_VERIFY(!preview->isVisible());
        QVERIFY(scene.page("")->findChild<LibraryFolder *>()->preview().isEmpty());
    }
};

QTEST_MAIN(TestLibraryView)
#include "tst_libraryview.moc"
