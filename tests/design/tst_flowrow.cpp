/*
 * Tests row wrapping first as plain arithmetic on sizes, through flow::measure() and
 * flow::place(), then in QML scenes shown in a window, where it also checks that Bubble boxes fit
 * their text and code. A scene test loads its QML, shows the view, waits for exposure, finds items
 * by objectName and compares their geometry. Layout can settle a little after a change, so a QTRY_
 * check does the waiting and the plain comparisons behind it rely on that. Each scene test has its
 * own view; the loaded fonts are shared.
 */
#include "flowrow.h"
#include "fonts.h"
#include "viewtesting.h"

#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be imported by its class name, or the engine cannot find
// the types it registers.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;
using namespace talvo::test;

namespace {

// Every visual descendant of `root` called `name`.
QList<QQuickItem *> findAll(QQuickItem *root, const QString &name)
{
    // Collected depth first, parents before their children. `root` itself is not tested, and no
    // match gives an empty list.
    QList<QQuickItem *> out;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            out.append(child);
        // The search goes on below a match too, so nested items of the same name are counted.
        out += findAll(child, name);
    }
    return out;
}

} // namespace

class TestFlowRow : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots: text widths, and with them the bubble sizes checked below,
    // depend on the fonts.
    void initTestCase() { loadFonts(); }
    void layout_data();
    void layout();
    void item();
    void bubbles();
    void codeBoxesStayInTheirBubble_data();
    void codeBoxesStayInTheirBubble();
    void teardown();
};

void TestFlowRow::layout_data()
{
    QTest::addColumn<QList<QSizeF>>("children");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("limit"); // proposed width; infinity: none
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QList<QPointF>>("points"); // placed in (10, 20) .. (10 + limit)
    // Has to be infinite, as layout() recognises the unlimited case with std::isinf().
    const double inf = flow::unlimited;
    const QSizeF b(100, 40);
    QTest::newRow("no children") << QList<QSizeF>{} << 8.0 << 250.0 << QSizeF(0, 0) << QList<QPointF>{};
    // Two children take 100 + 8 + 100 = 208; a third would need 316, over 250, so it wraps. The
    // height is 40 + 8 + 40 = 88, and the second row starts at 20 + 48 = 68.
    QTest::newRow("three in 250") << QList<QSizeF>{b, b, b} << 8.0 << 250.0 << QSizeF(208, 88)
                                  << QList<QPointF>{{10, 20}, {118, 20}, {10, 68}};
    QTest::newRow("no width: one row") << QList<QSizeF>{b, b, b} << 8.0 << inf << QSizeF(316, 40)
                                       << QList<QPointF>{{10, 20}, {118, 20}, {226, 20}};
    QTest::newRow("exactly reaching the limit stays")
        << QList<QSizeF>{b, b} << 8.0 << 208.0 << QSizeF(208, 40) << QList<QPointF>{{10, 20}, {118, 20}};
    // The pair needs 208, one more than the limit, so each child gets a row and the measured width
    // falls to 100.
    QTest::newRow("one past the limit wraps")
        << QList<QSizeF>{b, b} << 8.0 << 207.0 << QSizeF(100, 88) << QList<QPointF>{{10, 20}, {10, 68}};
    // The measured width may exceed the limit: 300 here, not 250. Three rows make 10 + 8 + 20 + 8
    // + 10 = 56.
    QTest::newRow("wider than the limit sits alone")
        << QList<QSizeF>{QSizeF(50, 10), QSizeF(300, 20), QSizeF(50, 10)} << 8.0 << 250.0 << QSizeF(300, 56)
        << QList<QPointF>{{10, 20}, {10, 38}, {10, 66}};
    // The first row is 60 + 10 + 60 = 130 wide and as high as its tallest child, 50. The next one
    // starts at 20 + 50 + 10 = 80, although the child right above it is only 20 high.
    QTest::newRow("top aligned, next row under the tallest")
        << QList<QSizeF>{QSizeF(60, 20), QSizeF(60, 50), QSizeF(200, 30)} << 10.0 << 200.0 << QSizeF(200, 90)
        << QList<QPointF>{{10, 20}, {80, 20}, {10, 80}};
    QTest::newRow("zero spacing packs") << QList<QSizeF>{QSizeF(50, 10), QSizeF(50, 10), QSizeF(50, 10)} << 0.0 << 100.0
                                        << QSizeF(100, 20) << QList<QPointF>{{10, 20}, {60, 20}, {10, 30}};
}

void TestFlowRow::layout()
{
    QFETCH(QList<QSizeF>, children);
    QFETCH(double, spacing);
    QFETCH(double, limit);
    QFETCH(QSizeF, size);
    QFETCH(QList<QPointF>, points);
    QCOMPARE(flow::measure(children, spacing, limit), size);
    // An infinite limit becomes a large finite edge, which keeps the rectangle's width an ordinary
    // number.
    const double right = std::isinf(limit) ? 1e9 : 10 + limit;
    // The rectangle has no height, so only its left, top and width can matter; rows are expected
    // to run on below it.
    QCOMPARE(flow::place(children, spacing, QRectF(QPointF(10, 20), QPointF(right, 20))), points);
}

void TestFlowRow::item()
{
    QQuickView view;
    QVERIFY(loadQml(view, "Rectangle { width: 250; height: 200; color: 'white'\n"
                          "  FlowRow { id: flow; objectName: 'flow'; width: 250; spacing: 8\n"
                          "    Repeater { model: 3; Rectangle { objectName: 'chip' + index; implicitWidth: 100; "
                          "implicitHeight: 40; color: '#ccc' } }\n"
                          "  } }"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *flowItem = findItem(view.rootObject(), QStringLiteral("flow"));
    auto *third = findItem(view.rootObject(), QStringLiteral("chip2"));
    QVERIFY(flowItem && third);
    QTRY_COMPARE(flowItem->implicitHeight(), 88.0);
    // Stays at 3 * 100 + 2 * 8 although the row is 250 wide and has wrapped: the implicit width
    // does not follow the actual one.
    QCOMPARE(flowItem->implicitWidth(), 316.0); // the one-row width
    QCOMPARE(third->position(), QPointF(0, 48));
    // A wider row takes all three; a changed child re-flows.
    flowItem->setWidth(400);
    QTRY_COMPARE(flowItem->implicitHeight(), 40.0);
    QCOMPARE(third->position(), QPointF(216, 0));
    // Now 100 + 8 + 200 + 8 + 100 = 416 exceeds 400, so the third child drops to the second row.
    findItem(view.rootObject(), QStringLiteral("chip1"))->setImplicitWidth(200);
    QTRY_COMPARE(third->position(), QPointF(0, 48));
    // A hidden child gives up its spacing as well as its width: the third lands at 100 + 8 = 108,
    // not 116.
    findItem(view.rootObject(), QStringLiteral("chip1"))->setVisible(false);
    QTRY_COMPARE(third->position(), QPointF(108, 0));
}

void TestFlowRow::teardown()
{
    // Children made by a Repeater go away while the row itself is torn down
    // (or when the model changes): their signals must not reach the row.
    QQuickView view;
    QVERIFY(loadQml(view, "Item { width: 250; height: 200; property int n: 3\n"
                          "  Loader { id: loader; objectName: 'loader'; width: 250; sourceComponent: Component {\n"
                          "    FlowRow { width: 250; spacing: 8\n"
                          "      Repeater { model: n; Rectangle { implicitWidth: 100; implicitHeight: 40 } } } } } }"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Shrinking and growing the model destroys and creates children under a living row. Nothing is
    // compared here; the test passes by getting through every step.
    view.rootObject()->setProperty("n", 1);
    // Running the event loop lets deferred deletions and pending layout happen before the next
    // change.
    QTest::qWait(20);
    view.rootObject()->setProperty("n", 4);
    QTest::qWait(20);
    auto *loader = findItem(view.rootObject(), QStringLiteral("loader"));
    QVERIFY(loader);
    // Destroys the row together with its Repeater and children, unlike the model changes above;
    // switching back on builds a new row with four.
    loader->setProperty("active", false);
    QTest::qWait(20);
    loader->setProperty("active", true);
    QTest::qWait(20);
    // Tears down the whole tree, children included, while the view still exists.
    delete view.rootObject();
}

void TestFlowRow::bubbles()
{
    QQuickView view;
    const QString longText = QStringLiteral("A long reply that wraps. ").repeated(80); // 2,000 characters
    // The doubled backslashes reach QML as `\n` escapes, which become the line breaks that a
    // fenced code block needs.
    QVERIFY(loadQml(view,
                    "Rectangle { width: 560; height: col.height + 32; color: Theme.canvas\n"
                    "  property string longText\n"
                    "  Column { id: col; x: 16; y: 16; width: 528; spacing: 12\n"
                    "    Bubble { objectName: 'userShort'; width: parent.width; text: 'Hi there'; isUser: true }\n"
                    "    Bubble { objectName: 'assistant'; width: parent.width; isUser: false\n"
                    "      text: '**Sure.** Here is a [link](https://example.com) and `code`:\\n```\\nls -l\\n```' }\n"
                    "    Bubble { objectName: 'userLink'; width: parent.width; isUser: true; text: 'See [the "
                    "page](https://example.com/x)' }\n"
                    "    Bubble { objectName: 'empty'; width: parent.width; text: '' }\n"
                    "    Bubble { objectName: 'long'; width: parent.width; text: longText }\n"
                    "  } }",
                    {{QStringLiteral("longText"), longText}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QQuickItem *root = view.rootObject();
    // Each Bubble has a bubbleBox of its own, so the named bubble is found first and searched from
    // there.
    const auto box = [&](const char *name) {
        return findItem(findItem(root, QString::fromLatin1(name)), QStringLiteral("bubbleBox"));
    };
    // A short user message: a small box at the trailing edge of its 448 box.
    QQuickItem *userBox = box("userShort");
    // The lower bound is the width of an empty bubble, so the text must have added some; the upper
    // one shows that the box hugs the text.
    QTRY_VERIFY(userBox->width() > 32 && userBox->width() < 140);
    QCOMPARE(userBox->x() + userBox->width(), 528.0);
    QVERIFY(userBox->property("color").value<QColor>().lightness() < 80); // inverse fill
    QVERIFY(box("assistant")->property("color").value<QColor>().lightness() > 200); // surface
    // The assistant's box starts at the leading edge.
    QCOMPARE(box("assistant")->x(), 0.0);
    // An empty text: padding only.
    QCOMPARE(box("empty")->width(), 32.0);
    QCOMPARE(box("empty")->height(), 24.0);
    // 2,000 characters wrap within 448 and the box grows to fit.
    QQuickItem *longBox = box("long");
    QVERIFY(longBox->width() <= 448);
    // Together with the check above, this puts the box near its limit: long text has to use the
    // width on offer, not wrap early.
    QVERIFY(longBox->width() > 400);
    auto *longText2 = findItem(findItem(root, QStringLiteral("long")), QStringLiteral("bubbleText"));
    // 24 is the height of the empty bubble above, so what remains must hold all of the text.
    QVERIFY(longBox->height() >= longText2->height() + 24);
    QVERIFY(longBox->height() > 24 * 15);
    // Colours: user text on the inverse fill, assistant text in ink.
    auto *userText = findItem(findItem(root, QStringLiteral("userLink")), QStringLiteral("markdownText"));
    auto *assistantText = findItem(findItem(root, QStringLiteral("assistant")), QStringLiteral("markdownText"));
    QVERIFY(userText && assistantText);
    QVERIFY(userText->property("color").value<QColor>().lightness() > 200);
    QVERIFY(assistantText->property("color").value<QColor>().lightness() < 80);

    // The root's height is bound to the column's, so the window has to catch up first or the
    // grabbed image would miss the lower bubbles.
    QTRY_COMPARE(view.height(), int(root->height()));
    const QImage image = view.grabWindow();
    QVERIFY(image.save(outputDir() + QStringLiteral("/bubbles.png")));
    // The user's link is drawn in the light text colour, not a link blue.
    const QRectF linkArea = userText->mapRectToScene(QRectF(0, 0, userText->width(), userText->height()))
                                .intersected(QRectF(0, 0, image.width(), image.height()));
    int bluish = 0;
    for (int y = int(linkArea.top()); y < int(linkArea.bottom()); ++y)
        for (int x = int(linkArea.left()); x < int(linkArea.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Greys have nearly equal channels and do not count, nor do their blended edges; a
            // link blue such as (0, 102, 204) does, as 204 > 0 + 60.
            if (c.blue() > c.red() + 60)
                ++bluish;
        }
    QCOMPARE(bluish, 0);
}

// A code block's box is drawn within its bubble, however its code wraps.
void TestFlowRow::codeBoxesStayInTheirBubble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boxes");
    // Twelve characters without a space, so repeats offer no word boundary to wrap at: 30 make 360
    // characters, 8400 make 100,800.
    const QString line = QStringLiteral("ab0123456789");
    QTest::newRow("one unbroken line") << QStringLiteral("```\n%1\n```").arg(line.repeated(30)) << 1;
    QTest::newRow("a 100k one-line block") << QStringLiteral("```\n%1\n```").arg(line.repeated(8400)) << 1;
    QTest::newRow("short code") << QStringLiteral("```\nls -l\n```") << 1;
    QTest::newRow("words, then short code") << QStringLiteral("Here is `code`:\n```\nls -l\n```") << 1;
    // A narrow and a wide block share one bubble, so both boxes must fit the same width.
    QTest::newRow("short code, then an unbroken line")
        << QStringLiteral("```\nls\n```\nthen\n```\n%1\n```").arg(line.repeated(30)) << 2;
}

void TestFlowRow::codeBoxesStayInTheirBubble()
{
    QFETCH(QString, text);
    QFETCH(int, boxes);
    QQuickView view;
    // Handed over as a property, the text needs no escaping for its line breaks inside the QML
    // source.
    QVERIFY(loadQml(view,
                    "Rectangle { width: 560; height: 400; color: Theme.canvas; property string text\n"
                    "  Bubble { objectName: 'bubble'; x: 16; y: 16; width: 528; text: parent.text } }",
                    {{QStringLiteral("text"), text}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QQuickItem *bubble = findItem(view.rootObject(), QStringLiteral("bubble"));
    QQuickItem *box = findItem(bubble, QStringLiteral("bubbleBox"));
    QQuickItem *markdown = findItem(bubble, QStringLiteral("bubbleText"));
    // Waits for the boxes to appear, and keeps the loop below from passing because it found none.
    QTRY_COMPARE(findAll(bubble, QStringLiteral("markdownCodeBox")).size(), boxes);
    QVERIFY(box->width() <= 448);
    const qreal padding = bubble->property("horizontalPadding").toReal();
    for (QQuickItem *code : findAll(bubble, QStringLiteral("markdownCodeBox"))) {
        // The code box sits deeper in the item tree, so its own x would not be relative to the
        // bubble's box.
        const QRectF inBox = code->mapRectToItem(box, QRectF(0, 0, code->width(), code->height()));
        // Half a pixel is allowed for rounding. With a padding of 16 in a box 448 wide, code may
        // span 15.5 to 432.5.
        QVERIFY2(inBox.left() >= padding - 0.5 && inBox.right() <= box->width() - padding + 0.5,
                 qPrintable(QStringLiteral("code box %1 to %2 in a bubble %3 wide")
                                .arg(inBox.left())
                                .arg(inBox.right())
                                .arg(box->width())));
    }
    // The text's lines stay within the bubble too.
    QVERIFY(markdown->property("contentWidth").toReal() <= box->width() - 2 * padding + 0.5);
}

// The views need a GUI application, which this macro creates before the tests run.
QTEST_MAIN(TestFlowRow)
#include "tst_flowrow.moc"
