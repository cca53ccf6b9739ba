// The update dialog, offscreen, on a prompt the test fills: what each kind
// shows, what its buttons do, and a screenshot of each.

#include "designsetup.h"
#include "fonts.h"
#include "updateprompt.h"
#include "viewtesting.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// Each test builds its own Dialog, which ties a real UpdatePrompt to the window made from the
// UpdateDialog QML type. State goes in through the prompt's show and set calls, and what the user
// would see is read back from items looked up by name. Clicks and key presses go to the window,
// and their effect is read from the prompt: its signals through a QSignalSpy, or its kind, which
// is empty again once the dialog has been dismissed. No state is shared between tests apart from
// the fonts, loaded once before the first of them.
Q_IMPORT_QML_PLUGIN(Talvo_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_AppPlugin)

using namespace talvo;
using talvo::test::findItem;

namespace {

// Markdown source. It is compared unrendered with the notes item's source property, so it must
// reach the dialog unchanged.
const QString notes = QStringLiteral(
    "## What's new\n\n- Answers stream in **twice as fast**\n- Library search finds words inside files\n\n"
    "Fixed: the sidebar no longer flickers when a task finishes.");

// Member order matters: members are destroyed in reverse, so the window goes before the prompt it
// reads and the engine that made it.
struct Dialog {
    QQmlEngine engine;
    UpdatePrompt prompt{QStringLiteral("1.0.0 (3)")};
    std::unique_ptr<QQuickWindow> window;

    Dialog()
    {
        setUpDesign(&engine);
        QQmlComponent component(&engine);
        component.setData("import Talvo.App\nUpdateDialog {}", QUrl());
        // The prompt goes in as an initial property, so it is set before the component completes.
        QObject *object = component.createWithInitialProperties({{"prompt", QVariant::fromValue(&prompt)}});
        if (!object)
            qWarning() << component.errors();
        // Takes ownership of the window. If creation failed, the cast of null leaves this empty,
        // which the first test checks for.
        window.reset(qobject_cast<QQuickWindow *>(object));
    }

    QQuickItem *find(const QString &name) const { return findItem(window->contentItem(), name); }
    // A name that finds nothing gives a marker instead of an empty string, so a comparison with an
    // empty text, as in the "failed" row, can't pass by a missing item.
    QString text(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // False for a hidden item and for a name that finds nothing. An item inside a hidden parent
    // counts as hidden too.
    bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    void click(const QString &name)
    {
        QQuickItem *item = find(name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        // The click point is computed after this wait, since an item still moving could have left
        // that point by the time the press arrives.
        QVERIFY(talvo::test::waitUntilStill(item));
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // The name becomes part of the file name: "ready" is saved as update-dialog-ready.png.
    void screenshot(const QString &name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(talvo::test::outputDir() + "/update-dialog-" + name + ".png"));
    }
};

} // namespace

class TestUpdateDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { loadFonts(); }
    void hiddenUntilThereIsSomethingToSay();
    void availableWhileDownloading();
    void readyInstalls();
    void laterAndSkip();
    void answersToAskedChecks_data();
    void answersToAskedChecks();
    void closingTheWindowDismisses();
    void keys();
};

void TestUpdateDialog::hiddenUntilThereIsSomethingToSay()
{
    Dialog d;
    QVERIFY(d.window);
    QVERIFY(!d.window->isVisible());
}

void TestUpdateDialog::availableWhileDownloading()
{
    Dialog d;
    // The last argument says whether the update is ready to install; here it is still downloading.
    d.prompt.showAvailable("1.2.0", notes, false);
    d.prompt.setProgress(0.42);
    QVERIFY(d.window->isVisible());
    QCOMPARE(d.window->title(), QStringLiteral("A new version of Talvo is available"));
    QCOMPARE(d.text("updateDialogHeading"), QStringLiteral("A new version of Talvo is available"));
    QCOMPARE(d.text("updateDialogDetail"), QStringLiteral("Talvo 1.2.0 is available. You have 1.0.0 (3)."));
    QCOMPARE(d.find("updateDialogNotes")->property("source").toString(), notes);
    QVERIFY(d.shows("updateDialogProgress"));
    QCOMPARE(d.text("updateDialogProgressText"), QStringLiteral("Downloading the update\u2026 42%"));
    QVERIFY(d.shows("updateDialogSkip"));
    QVERIFY(d.shows("updateDialogLater"));
    QVERIFY(d.shows("updateDialogInstall"));
    QVERIFY(!d.find("updateDialogInstall")->isEnabled());
    QVERIFY(!d.shows("updateDialogOk"));
    d.screenshot("downloading");

    // The button is visible but disabled. click() asks only for visibility, so a real press is
    // delivered and must request nothing.
    QSignalSpy install(&d.prompt, &UpdatePrompt::installRequested);
    d.click("updateDialogInstall");
    QCOMPARE(install.count(), 0);
}

void TestUpdateDialog::readyInstalls()
{
    Dialog d;
    d.prompt.showAvailable("1.2.0", notes, true);
    QVERIFY(!d.shows("updateDialogProgress"));
    QVERIFY(d.find("updateDialogInstall")->isEnabled());
    d.screenshot("ready");
    QSignalSpy install(&d.prompt, &UpdatePrompt::installRequested);
    d.click("updateDialogInstall");
    QCOMPARE(install.count(), 1);
}

void TestUpdateDialog::laterAndSkip()
{
    Dialog d;
    d.prompt.showAvailable("1.2.0", notes, true);
    d.click("updateDialogLater");
    QCOMPARE(d.prompt.kind(), QString());
    // Hiding may take a moment after the kind is cleared, so this polls for up to two seconds.
    QVERIFY(QTest::qWaitFor([&] { return !d.window->isVisible(); }, 2000));

    QSignalSpy skip(&d.prompt, &UpdatePrompt::skipRequested);
    // The same dialog is used again, so this also covers showing a new offer after a dismissal,
    // and skipping before the download is ready.
    d.prompt.showAvailable("1.2.0", notes, false);
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    d.click("updateDialogSkip");
    QCOMPARE(skip.count(), 1);
    QCOMPARE(skip.first().first().toString(), QStringLiteral("1.2.0"));
    QVERIFY(!d.window->isVisible());
}

// An empty detail means that the detail item must be hidden as well as blank.
void TestUpdateDialog::answersToAskedChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("detail");
    QTest::newRow("up to date") << "upToDate"
                                << "You're up to date."
                                << "Talvo 1.0.0 (3) is the newest version.";
    QTest::newRow("failed") << "failed"
                            << "The update server could not be reached."
                            << "";
}

void TestUpdateDialog::answersToAskedChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, heading);
    QFETCH(QString, detail);
    Dialog d;
    // For a failure the heading column is also the input: the message handed to the prompt must
    // come back as the heading.
    if (kind == "upToDate")
        d.prompt.showUpToDate();
    else
        d.prompt.showFailure(heading);
    QVERIFY(d.window->isVisible());
    QCOMPARE(d.window->title(), QStringLiteral("Software Update"));
    QCOMPARE(d.text("updateDialogHeading"), heading);
    QCOMPARE(d.shows("updateDialogDetail"), !detail.isEmpty());
    QCOMPARE(d.text("updateDialogDetail"), detail);
    for (const char *name : {"updateDialogNotesBox", "updateDialogProgress", "updateDialogSkip", "updateDialogLater",
                             "updateDialogInstall"})
        QVERIFY2(!d.shows(name), name);
    d.screenshot(kind);
    d.click("updateDialogOk");
    QCOMPARE(d.prompt.kind(), QString());
}

// Closing the window itself, without any of the dialog's buttons, must clear the prompt too.
void TestUpdateDialog::closingTheWindowDismisses()
{
    Dialog d;
    d.prompt.showAvailable("1.2.0", notes, true);
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    d.window->close();
    QCOMPARE(d.prompt.kind(), QString());
}

void TestUpdateDialog::keys()
{
    Dialog d;
    // One spy counts across both presses of Return: 0 while the update is not ready, then 1 after
    // setReady(true) on the same offer.
    QSignalSpy install(&d.prompt, &UpdatePrompt::installRequested);
    d.prompt.showAvailable("1.2.0", notes, false);
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    QTest::keyClick(d.window.get(), Qt::Key_Return); // not ready yet: nothing
    QCOMPARE(install.count(), 0);
    d.prompt.setReady(true);
    QTest::keyClick(d.window.get(), Qt::Key_Return);
    QCOMPARE(install.count(), 1);
    QTest::keyClick(d.window.get(), Qt::Key_Escape); // later
    QCOMPARE(d.prompt.kind(), QString());

    d.prompt.showUpToDate();
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    // With no update on offer, Return dismisses the dialog, as its OK button does.
    QTest::keyClick(d.window.get(), Qt::Key_Return);
    QCOMPARE(d.prompt.kind(), QString());
}

// Windows and input events need an application object, which this macro creates before running the
// tests.
QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
