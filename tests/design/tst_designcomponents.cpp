/*
 * Checks the QML components of the design module by building a small scene for each case, sending
 * it mouse and key events and reading back sizes, colours and properties. One QML engine serves
 * the whole run: initTestCase loads the fonts and sets the engine up, and each test then creates
 * its own DesignHarness on it, finds items by objectName and drops the scene when it returns.
 * Tests that send input first wait until the window is exposed. QML warnings count as failures.
 * The card shadow test needs no scene and compares rendered images pixel by pixel.
 */
#include "cardshadow.h"
#include "designsetup.h"
#include "environment.h"
#include "fonts.h"
#include "iconprovider.h"
#include "memorytokenstore.h"
#include "theme.h"
#include "tokenstore.h"
#include "viewtesting.h"

#include <QFontMetricsF>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// Pulls the statically linked QML plugin into the program. Without this reference the linker could
// drop it, and the import of Talvo.Design in each scene would not be found.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;
using talvo::test::MemoryTokenStore;
using talvo::test::ViewHarness;

// One small scene per case: the QML, with the design module imported, in a
// 480 x 320 window.
struct DesignHarness : ViewHarness {
    // The imports are placed in front of the caller's text, each ending in a newline. The text may
    // therefore begin with further imports, as iconButtonHover does, but must hold one root object
    // after them.
    DesignHarness(QQmlEngine &engine, const QByteArray &qml)
        : ViewHarness(engine, "import QtQuick\nimport Talvo.Design\n" + qml)
    {
    }
};

// Gives the centre in scene coordinates, rounded to whole pixels, which is what the QTest mouse
// functions expect as a position in the window.
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Items named `name` in the visual tree under `root` (Repeater delegates too).
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    // Walks childItems, the visual tree, because Repeater delegates hang there and need not be
    // QObject children that findChild would reach. The root itself is not tested, and a parent
    // comes before its descendants.
    QList<QQuickItem *> found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        // The search goes on below an item that matched as well, so nested items of the same name
        // are found too.
        found += itemsNamed(child, name);
    }
    return found;
}

int visibleCount(QQuickItem *root, const QString &name)
{
    int n = 0;
    // isVisible is the effective state: an item whose own flag is true still does not count when
    // one of its ancestors is hidden.
    for (QQuickItem *item : itemsNamed(root, name))
        n += item->isVisible() ? 1 : 0;
    return n;
}

// Qt Test runs the private slots in the order declared here; initTestCase and init are special
// names, called once before the first test and before each test run.
class TestDesignComponents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void clicks_data();
    void clicks();
    void keyboardActivates();
    void buttonLook_data();
    void buttonLook();
    void buttonPressedFill();
    void buttonFillsWidth();
    void buttonLabelCentred_data();
    void buttonLabelCentred();
    void iconButtonHover_data();
    void iconButtonHover();
    void rowLayout_data();
    void rowLayout();
    void groupDividers_data();
    void groupDividers();
    void emptyStateButton_data();
    void emptyStateButton();
    void skeletonRows_data();
    void skeletonRows();
    void searchField();
    void avatar_data();
    void avatar();
    void pageHeaderAndColumn();
    void environmentApi();
    void cardShadow();
    void lockup();

private:
    // Shared by the scenes of all tests, so whatever a test changes on it stays for the next one.
    // The harnesses are local variables and are gone before the engine is destroyed.
    QQmlEngine m_engine;
};

// When a check fails in this function, Qt Test skips the tests, so no scene is measured without
// the fonts its text heights rest on.
void TestDesignComponents::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
}

// Qt Test forgets the warning patterns at the end of each test function, so they are set here each
// time and not once in initTestCase.
void TestDesignComponents::init()
{
    // Any QML warning (a binding loop, an unknown property) fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Each row gives a component that counts its own clicks, the expected count and the place to
// click. Rows with 0 cover two reasons: the control is disabled or has no action, or the point
// lies outside its rounded shape.
void TestDesignComponents::clicks_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<int>("hits");
    QTest::addColumn<QPointF>("at"); // share of the target's size; (0.5, 0.5) is its centre
    // clicks() searches for the objectName part as exact text, including the semicolon and the
    // space after it. If it is changed here alone, the position is no longer inserted there.
    const QByteArray counter = "property int hits: 0; objectName: \"target\"; ";
    QTest::newRow("button") << "TalvoButton { " + counter + "text: \"Go\"; onClicked: hits++ }" << 1
                            << QPointF(0.5, 0.5);
    QTest::newRow("disabled button") << "TalvoButton { " + counter + "text: \"Go\"; enabled: false; onClicked: hits++ }"
                                     << 0 << QPointF(0.5, 0.5);
    QTest::newRow("secondary compact") << "TalvoButton { " + counter +
                                              "kind: \"secondary\"; compact: true; text: \"Go\"; onClicked: hits++ }"
                                       << 1 << QPointF(0.5, 0.5);
    QTest::newRow("icon button") << "IconButton { " + counter +
                                        "icon.name: \"send\"; label: \"Send\"; onClicked: hits++ }"
                                 << 1 << QPointF(0.5, 0.5);
    QTest::newRow("disabled icon button")
        << "IconButton { " + counter + "icon.name: \"send\"; label: \"Send\"; enabled: false; onClicked: hits++ }" << 0
        << QPointF(0.5, 0.5);
    QTest::newRow("row with action") << "TalvoRow { " + counter +
                                            "width: 400; title: \"Plan\"; action: function() { hits++ } }"
                                     << 1 << QPointF(0.5, 0.5);
    // A chevron and an onClicked handler are not enough: a row without an action must not react to
    // a click at all.
    QTest::newRow("row without action") << "TalvoRow { " + counter +
                                               "width: 400; title: \"Plan\"; showsChevron: true; onClicked: hits++ }"
                                        << 0 << QPointF(0.5, 0.5);
    // 0.06 of 40 is 2.4, so the point lies 17.6 from the centre in both directions, about 24.9
    // away. That is outside the circle of radius 20, though inside the item's square.
    QTest::newRow("icon button corner") << "IconButton { " + counter +
                                               "icon.name: \"send\"; label: \"Send\"; size: 40; onClicked: hits++ }"
                                        << 0 << QPointF(0.06, 0.06);
    // Here the point is (20, 2), 18 from the centre and so just inside the circle. With the row
    // above it fixes the clickable area to the circle.
    QTest::newRow("icon button edge") << "IconButton { " + counter +
                                             "icon.name: \"send\"; label: \"Send\"; size: 40; onClicked: hits++ }"
                                      << 1 << QPointF(0.5, 0.05);
    // The button is 44 high with ends of radius 22. At 0.06 of the height, 2.64 down, the capsule
    // starts about 11.5 from the left, and 2% of the width falls short of that.
    QTest::newRow("button corner") << "TalvoButton { " + counter + "text: \"Continue\"; onClicked: hits++ }" << 0
                                   << QPointF(0.02, 0.06);
    // A row, unlike the buttons, takes clicks over its full rectangle: the point 4 from the left
    // and close to the top still counts.
    QTest::newRow("row corner") << "TalvoRow { " + counter +
                                       "width: 400; title: \"Plan\"; action: function() { hits++ } }"
                                << 1 << QPointF(0.01, 0.05);
    QTest::newRow("disabled row") << "TalvoRow { " + counter +
                                         "width: 400; title: \"Plan\"; enabled: false; action: function() { hits++ } }"
                                  << 0 << QPointF(0.5, 0.5);
}

void TestDesignComponents::clicks()
{
    QFETCH(QByteArray, qml);
    QFETCH(int, hits);
    QFETCH(QPointF, at);
    // The target is placed at (20, 20) in a larger item, so that points close to its corners do
    // not also lie at the window's edge. The position is inserted behind the objectName, since the
    // rows do not set one.
    DesignHarness scene(m_engine,
                        "Item { width: 480; height: 320\n" +
                            qml.replace("objectName: \"target\"; ", "objectName: \"target\"; x: 20; y: 20; ") + " }");
    QQuickItem *target = scene.find("target");
    QVERIFY(target);
    // Input is sent only once the window is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    // The share is turned into a point in the item's own coordinates first and then mapped to the
    // scene, so the rows need not know the component's size.
    const QPointF point(target->width() * at.x(), target->height() * at.y());
    QTest::mouseClick(&scene.window, Qt::LeftButton, {}, target->mapToScene(point).toPoint());
    QCOMPARE(target->property("hits").toInt(), hits);
}

void TestDesignComponents::keyboardActivates()
{
    // Both buttons count into the one property of the Row that is their parent.
    DesignHarness scene(
        m_engine,
        "Row { property int hits: 0; objectName: \"target\"\n"
        " TalvoButton { objectName: \"button\"; text: \"Go\"; onClicked: parent.hits++ }\n"
        " IconButton { objectName: \"icon\"; icon.name: \"send\"; label: \"Send\"; onClicked: parent.hits++ } }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *row = scene.find("target");
    for (const char *name : {"button", "icon"}) {
        QQuickItem *item = scene.find(name);
        // Focus is given with the Tab reason, as if the user had moved there by keyboard. The
        // check after it makes sure that the space key goes to this item and not to the one
        // before.
        item->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(item->hasActiveFocus());
        QTest::keyClick(&scene.window, Qt::Key_Space);
    }
    // One hit from each control; a key press that fired twice would show up as more than 2.
    QCOMPARE(row->property("hits").toInt(), 2);
}

void TestDesignComponents::buttonLook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("border");
    QTest::newRow("primary") << "primary" << false << true << "#202020"
                             << "#ffffff" << 0;
    // Disabling changes neither fill nor label colour. It shows in the opacity of the whole
    // button, which buttonLook expects to be 0.4.
    QTest::newRow("primary disabled") << "primary" << false << false << "#202020"
                                      << "#ffffff" << 0;
    QTest::newRow("secondary") << "secondary" << true << true << "#ffffff"
                               << "#111111" << 1;
    QTest::newRow("quiet") << "quiet" << false << true << "#f2f2f2"
                           << "#111111" << 0;
    // Danger has the same grey fill as quiet and differs in the label colour. The row is also
    // compact and disabled, so it checks those sizes and the opacity together.
    QTest::newRow("danger") << "danger" << true << false << "#f2f2f2"
                            << "#dc2626" << 0;
}

void TestDesignComponents::buttonLook()
{
    QFETCH(QString, kind);
    QFETCH(bool, compact);
    QFETCH(bool, enabled);
    QFETCH(QString, fill);
    QFETCH(QString, label);
    QFETCH(int, border);
    DesignHarness scene(
        m_engine,
        QStringLiteral(
            "TalvoButton { objectName: \"target\"; text: \"Continue\"; kind: \"%1\"; compact: %2; enabled: %3 }")
            .arg(kind, compact ? "true" : "false", enabled ? "true" : "false")
            .toUtf8());
    QQuickItem *button = scene.find("target");
    QVERIFY(button);
    // The two heights come with their own padding and font size: 32 with 12 and 14 px when
    // compact, 44 with 20 and 16 px otherwise.
    QCOMPARE(button->height(), compact ? 32.0 : 44.0);
    QCOMPARE(button->opacity(), enabled ? 1.0 : 0.4);
    QCOMPARE(button->property("leftPadding").toDouble(), compact ? 12.0 : 20.0);
    QQuickItem *background = scene.find("buttonBackground");
    // name() gives #rrggbb without alpha, so this compares the colour alone; buttonPressedFill
    // looks at the alpha.
    QCOMPARE(background->property("color").value<QColor>().name(), fill);
    // A radius of half the height makes the ends full half circles: 16 for a compact button, 22
    // for a regular one.
    QCOMPARE(background->property("radius").toDouble(), button->height() / 2);
    // border is a grouped property, so its width has to be read through the object behind it.
    QCOMPARE(background->property("border").value<QObject *>()->property("width").toInt(), border);
    QQuickItem *text = scene.find("buttonLabel");
    QCOMPARE(text->property("color").value<QColor>().name(), label);
    const QFont font = text->property("font").value<QFont>();
    QCOMPARE(font.pixelSize(), compact ? 14 : 16);
    QCOMPARE(font.weight(), QFont::Medium);
    // family() returns the name that was asked for, not the font that was finally matched.
    QCOMPARE(font.family(), QStringLiteral("Inter"));
}

void TestDesignComponents::buttonPressedFill()
{
    DesignHarness scene(m_engine, "Column { TalvoButton { objectName: \"primary\"; text: \"A\" }"
                                  " TalvoButton { objectName: \"secondary\"; kind: \"secondary\"; text: \"B\" } }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    struct Case {
        const char *name;
        QColor pressed;
    };
    // A pressed primary button keeps its #202020 and becomes 85% opaque, while a secondary one
    // stays opaque and turns light grey.
    for (const Case &c : {Case{"primary", QColor::fromRgbF(32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 0.85f)},
                          Case{"secondary", QColor(0xf2, 0xf2, 0xf2)}}) {
        QQuickItem *button = scene.find(c.name);
        // Both buttons have a background of this name, so the search starts at the button and not
        // at the scene.
        QQuickItem *background = button->findChild<QQuickItem *>(QStringLiteral("buttonBackground"));
        QTest::mousePress(&scene.window, Qt::LeftButton, {}, centreOf(button));
        // The colour is read straight after the press without waiting, so the change has to be
        // immediate and not animated.
        const QColor fill = background->property("color").value<QColor>();
        QCOMPARE(fill.rgb(), c.pressed.rgb());
        // rgb() leaves the alpha out, so it is compared separately. The margin allows for
        // rounding, because QColor stores its channels as integers.
        QVERIFY(qAbs(fill.alphaF() - c.pressed.alphaF()) < 0.01);
        // The release comes before the next case, which would otherwise start with the mouse
        // button still held down.
        QTest::mouseRelease(&scene.window, Qt::LeftButton, {}, centreOf(button));
        QCOMPARE(background->property("color").value<QColor>().alpha(), 255);
    }
}

void TestDesignComponents::buttonFillsWidth()
{
    // The first button takes the width of its parent, 400. The second is held to 60, of which the
    // left padding of 20 leaves at most 40 for the label.
    DesignHarness scene(
        m_engine, "Item { width: 400; height: 100\n"
                  " TalvoButton { objectName: \"wide\"; compact: true; fillsWidth: true; text: \"Wide\" }\n"
                  " TalvoButton { objectName: \"hug\"; y: 50; width: 60; text: \"A label far too long for sixty\" } }");
    QQuickItem *wide = scene.find("wide");
    QCOMPARE(wide->width(), 400.0);
    QCOMPARE(wide->height(), 32.0);
    QQuickItem *hug = scene.find("hug");
    QCOMPARE(hug->height(), 44.0); // a long label keeps the height
}

// The rows cover both heights and both directions of contrast: a light label on a dark fill and
// dark labels on light fills.
void TestDesignComponents::buttonLabelCentred_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("compact");
    QTest::newRow("regular primary") << "primary" << false;
    QTest::newRow("compact secondary") << "secondary" << true;
    QTest::newRow("regular quiet") << "quiet" << false;
}

// The label's line sits in the middle of the capsule. Measured on the
// drawn capital letters, whose ink lies at a known height in the line.
void TestDesignComponents::buttonLabelCentred()
{
    QFETCH(QString, kind);
    QFETCH(bool, compact);
    DesignHarness scene(m_engine, QStringLiteral("Rectangle { color: \"white\"; width: 300; height: 100\n"
                                                 " TalvoButton { objectName: \"target\"; x: 20; y: 20; text: "
                                                 "\"HIH\"; kind: \"%1\"; compact: %2 } }")
                                      .arg(kind, compact ? "true" : "false")
                                      .toUtf8());
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *button = scene.find("target");
    QQuickItem *label = scene.find("buttonLabel");
    const QColor ink = label->property("color").value<QColor>();
    const QColor fill = scene.find("buttonBackground")->property("color").value<QColor>();
    // The scene coordinates below are used directly as pixel positions in this image, which holds
    // at a device pixel ratio of 1.
    const QImage shot = scene.window.grabWindow();
    const QRect box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toRect();
    // Rows where a pixel of the label's box is at least half way from the
    // fill to the ink.
    const QRect labelBox = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toRect();
    // Tells whether a row of pixels holds ink. Lightness is compared as a distance from the fill,
    // so it works for light text on dark and the reverse. On the primary button the fill is about
    // 0.13 and the ink 1.0, so a pixel counts from about 0.44 away; fainter antialiased edges are
    // left out.
    auto inked = [&](int y) {
        for (int x = labelBox.left(); x <= labelBox.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const double toInk = qAbs(c.lightnessF() - fill.lightnessF());
            if (toInk >= 0.5 * qAbs(ink.lightnessF() - fill.lightnessF()))
                return true;
        }
        return false;
    };
    int top = -1, bottom = -1;
    // A few rows at the top and bottom are skipped, so that the border and the blended edge of the
    // capsule are not taken for ink.
    for (int y = box.top() + 2; y < box.bottom() - 2; ++y) {
        if (inked(y)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    // top is still -1 when no row had ink, for example because the label was not drawn; the middle
    // worked out below would then mean nothing.
    QVERIFY(top >= 0);
    // bottom is the last inked row itself, so 1 is added to reach its lower edge. Ink in rows 16
    // to 27 covers 16 to 28, with the middle at 22.
    const double inkMiddle = (top + bottom + 1) / 2.0 - box.top();
    // Where the capitals' middle falls when the line (ascent and descent)
    // is centred in the capsule.
    const QFontMetricsF metrics(label->property("font").value<QFont>());
    // Say the ascent is 16, the descent 4 and the capital height 12 in a capsule 44 high: the line
    // starts at (44 - 16 - 4) / 2 = 12, the baseline is at 28 and the capitals' middle at 28 - 6 =
    // 22.
    const double lineTop = (button->height() - metrics.ascent() - metrics.descent()) / 2;
    const double expected = lineTop + metrics.ascent() - metrics.capHeight() / 2;
    // The measured middle moves in steps of half a pixel because rows are whole, so an exact match
    // cannot be asked for.
    QVERIFY2(qAbs(inkMiddle - expected) <= 0.75,
             qPrintable(QStringLiteral("ink rows %1-%2, middle %3; a centred line puts it at %4")
                            .arg(top - box.top())
                            .arg(bottom - box.top())
                            .arg(inkMiddle)
                            .arg(expected)));
}

void TestDesignComponents::iconButtonHover_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("atRest");
    QTest::addColumn<QString>("hovered");
    QTest::addColumn<QString>("glyph");
    QTest::newRow("plain") << false << "transparent"
                           << "#f2f2f2"
                           << "#111111";
    // A filled button already has its dark circle at rest, and hovering does not change it.
    QTest::newRow("filled") << true << "#202020"
                            << "#202020"
                            << "#ffffff";
}

void TestDesignComponents::iconButtonHover()
{
    QFETCH(bool, filled);
    QFETCH(QString, atRest);
    QFETCH(QString, hovered);
    QFETCH(QString, glyph);
    // The extra import brings in the ToolTip attached type. Its text and visibility are bound to
    // ordinary properties of the button, which the test can then read by name.
    DesignHarness scene(
        m_engine, QStringLiteral("import QtQuick.Controls.Basic\n"
                                 "Item { width: 200; height: 200; IconButton { objectName: \"target\"; x: 50; y: 50;"
                                 " icon.name: \"stop\"; label: \"Stop\"; size: 28; filled: %1;"
                                 " property string tip: ToolTip.text; property bool tipShown: ToolTip.visible } }")
                      .arg(filled ? "true" : "false")
                      .toUtf8());
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *button = scene.find("target");
    QQuickItem *circle = scene.find("iconButtonCircle");
    QQuickItem *icon = scene.find("iconButtonGlyph");
    QCOMPARE(button->width(), 28.0);
    QCOMPARE(icon->width(), 20.0);
    // The 20 wide glyph is centred in the 28 wide button: (28 - 20) / 2 = 4 on each side.
    QCOMPARE(icon->mapToItem(button, QPointF(0, 0)), QPointF(4, 4));
    QCOMPARE(icon->property("color").value<QColor>().name(), glyph);
    // Full transparency needs its own word, because name() drops the alpha and would give the same
    // #000000 for transparent as for black.
    auto fill = [&] {
        const QColor c = circle->property("color").value<QColor>();
        return c.alpha() == 0 ? QStringLiteral("transparent") : c.name();
    };
    // The pointer is first put outside the button, which covers 50 to 78, so that the resting
    // colour is read in a known state.
    QTest::mouseMove(&scene.window, QPoint(5, 5));
    QCOMPARE(fill(), atRest);
    QTest::mouseMove(&scene.window, centreOf(button));
    // QTRY_COMPARE polls, which leaves time for the hover to arrive. The label then has to appear
    // as the tooltip text.
    QTRY_COMPARE(fill(), hovered);
    QCOMPARE(button->property("tip").toString(), QStringLiteral("Stop"));
    QTRY_VERIFY(button->property("tipShown").toBool()); // after the tooltip delay
    QTest::mouseMove(&scene.window, QPoint(5, 5));
    QTRY_COMPARE(fill(), atRest);
}

// Two rules run through the rows: a subtitle raises the minimum height from 52 to 64, and both the
// chevron and the hover effect depend on an action being set.
void TestDesignComponents::rowLayout_data()
{
    QTest::addColumn<QByteArray>("props");
    QTest::addColumn<double>("minHeight");
    QTest::addColumn<bool>("chevron");
    QTest::addColumn<bool>("hoverable");
    QTest::newRow("title only") << QByteArray("") << 52.0 << false << false;
    QTest::newRow("subtitle") << QByteArray("subtitle: \"Monthly\";") << 64.0 << false << false;
    // Asking for a chevron is not enough; without an action it stays hidden, since the row would
    // lead nowhere.
    QTest::newRow("chevron without action") << QByteArray("showsChevron: true;") << 52.0 << false << false;
    QTest::newRow("chevron with action") << QByteArray("showsChevron: true; action: function() {};") << 52.0 << true
                                         << true;
    QTest::newRow("action, no chevron") << QByteArray("value: \"Pro\"; action: function() {};") << 52.0 << false
                                        << true;
    // Texts taller than the minimum: the row is exactly as high as they are,
    // with nothing added above or below them.
    QTest::newRow("wrapping subtitle") << QByteArray(
                                              "subtitle: \"A subtitle long enough to wrap onto several lines of "
                                              "this row, on and on and on, until its lines together with the title "
                                              "are taller than the row's minimum height of sixty-four\";")
                                       << 64.0 << false << false;
}

void TestDesignComponents::rowLayout()
{
    QFETCH(QByteArray, props);
    QFETCH(double, minHeight);
    QFETCH(bool, chevron);
    QFETCH(bool, hoverable);
    DesignHarness scene(m_engine,
                        "TalvoRow { objectName: \"target\"; width: 400; icon: \"key\"; title: \"Credentials\"; " +
                            props + " }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *row = scene.find("target");
    QQuickItem *title = scene.find("rowTitle");
    QQuickItem *subtitle = scene.find("rowSubtitle");
    // The gap of 2 belongs to the subtitle and goes away with it, so a row with a title alone is
    // not 2 too high.
    const double texts = title->height() + (subtitle->isVisible() ? 2 + subtitle->height() : 0);
    // With a title of 20 and a subtitle of 17 the texts need 39 and the minimum of 64 wins; if the
    // subtitle wraps to 68, they need 90 and the row is 90 high.
    QCOMPARE(row->height(), qMax(minHeight, texts));
    QCOMPARE(scene.find("rowChevron")->isVisible(), chevron);
    QTest::mouseMove(&scene.window, centreOf(row));
    QTRY_COMPARE(scene.find("rowHover")->isVisible(), hoverable);
    QCOMPARE(scene.find("rowIcon")->mapToItem(row, QPointF(0, 0)).x(), 16.0);
}

// The number expected is that of the visible rows less one, and 0 for an empty group.
void TestDesignComponents::groupDividers_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<int>("dividers");
    QTest::newRow("none") << QByteArray("") << 0;
    QTest::newRow("one") << QByteArray("TalvoRow { title: \"A\" }") << 0;
    QTest::newRow("three")
        << QByteArray("TalvoRow { title: \"A\" } TalvoRow { title: \"B\"; subtitle: \"b\" } TalvoRow { title: \"C\" }")
        << 2;
    // The Repeater is itself a child of the group but must not count as a row: four delegates give
    // three dividers, not four.
    QTest::newRow("repeater") << QByteArray("Repeater { model: 4; TalvoRow { title: \"Row \" + index } }") << 3;
    // A hidden row takes its divider with it, so A and C are parted by one line and not by two.
    QTest::newRow("hidden row")
        << QByteArray("TalvoRow { title: \"A\" } TalvoRow { title: \"B\"; visible: false } TalvoRow { title: \"C\" }")
        << 1;
}

void TestDesignComponents::groupDividers()
{
    QFETCH(QByteArray, rows);
    QFETCH(int, dividers);
    DesignHarness scene(m_engine, "TalvoGroup { objectName: \"target\"; width: 400; " + rows + " }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *group = scene.find("target");
    // Only visible dividers are counted, so a group may keep hidden ones. The count is polled, as
    // it may settle after the first layout.
    QTRY_COMPARE(visibleCount(group, QStringLiteral("groupDivider")), dividers);
    if (rows.isEmpty())
        QCOMPARE(group->height(), 0.0);
    // The loop also covers hidden dividers, so their geometry has to hold as well. The inset of 16
    // on each side leaves 400 - 32 = 368.
    for (QQuickItem *divider : itemsNamed(group, QStringLiteral("groupDivider"))) {
        QCOMPARE(divider->x(), 16.0);
        QCOMPARE(divider->width(), 400.0 - 32);
        QCOMPARE(divider->height(), 1.0);
        QVERIFY(divider->y() > 0); // none above the first row
        QCOMPARE(divider->property("color").value<QColor>().name(), QStringLiteral("#d4d4d4"));
    }
}

// The button needs both a title and an action; with one of them missing it is hidden, so no button
// appears that is blank or does nothing.
void TestDesignComponents::emptyStateButton_data()
{
    QTest::addColumn<QByteArray>("props");
    QTest::addColumn<bool>("button");
    QTest::newRow("title and action") << QByteArray("actionTitle: \"Retry\"; action: function() { hits++ }") << true;
    QTest::newRow("title, no action") << QByteArray("actionTitle: \"Retry\"") << false;
    QTest::newRow("action, no title") << QByteArray("action: function() { hits++ }") << false;
    QTest::newRow("neither") << QByteArray("message: \"Nothing here yet.\"") << false;
}

void TestDesignComponents::emptyStateButton()
{
    QFETCH(QByteArray, props);
    QFETCH(bool, button);
    DesignHarness scene(m_engine, "EmptyState { objectName: \"target\"; width: 480; property int hits: 0; icon: "
                                  "\"folder\"; title: \"No files\"; " +
                                      props + " }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *state = scene.find("target");
    QQuickItem *b = scene.find("emptyButton");
    QCOMPARE(b->isVisible(), button);
    QCOMPARE(scene.find("emptyStack")->y(), 48.0);
    // The stack starts 48 from the top and the same is left below it, which makes the 96.
    QCOMPARE(state->height(), scene.find("emptyStack")->height() + 96);
    // The click is sent only where a button is expected; it must reach the action exactly once,
    // and 32 is the height of a compact button.
    if (button) {
        QTest::mouseClick(&scene.window, Qt::LeftButton, {}, centreOf(b));
        QCOMPARE(state->property("hits").toInt(), 1);
        QCOMPARE(b->height(), 32.0);
    }
}

void TestDesignComponents::skeletonRows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::newRow("four") << 4 << 4;
    QTest::newRow("zero") << 0 << 0;
    // A count below zero acts like zero and does not reach the height formula as a negative
    // number.
    QTest::newRow("negative") << -2 << 0;
}

void TestDesignComponents::skeletonRows()
{
    QFETCH(int, count);
    QFETCH(int, rows);
    DesignHarness scene(m_engine,
                        QStringLiteral("SkeletonRows { objectName: \"target\"; count: %1 }").arg(count).toUtf8());
    QQuickItem *skeleton = scene.find("target");
    const auto items = itemsNamed(skeleton, QStringLiteral("skeletonRow"));
    QCOMPARE(int(items.size()), rows);
    // The height is 32 of padding, 40 per row and 20 between rows: four rows give 32 + 160 + 60 =
    // 252. Zero rows need their own case, because the formula would count -1 gaps and give 12.
    QCOMPARE(skeleton->height(), rows == 0 ? 32.0 : 32.0 + rows * 40.0 + (rows - 1) * 20.0);
}

void TestDesignComponents::searchField()
{
    // The handler builds a new array with concat for each edit, so the property is assigned anew
    // and the list keeps the order of the signals.
    DesignHarness scene(m_engine, "SearchField { objectName: \"target\"; width: 300; prompt: \"Search files\";"
                                  " property var edits: []; onEdited: (t) => edits = edits.concat([t]) }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *field = scene.find("target");
    QQuickItem *prompt = scene.find("searchPrompt");
    QCOMPARE(field->height(), 40.0);
    QVERIFY(prompt->isVisible());
    QCOMPARE(prompt->property("text").toString(), QStringLiteral("Search files"));
    // The click has to give the field the focus; otherwise the keys that follow would not reach
    // it.
    QTest::mouseClick(&scene.window, Qt::LeftButton, {}, centreOf(field));
    QTest::keyClick(&scene.window, Qt::Key_C);
    QTest::keyClick(&scene.window, Qt::Key_V);
    QCOMPARE(field->property("text").toString(), QStringLiteral("cv"));
    // edited is sent once per key and carries the whole text so far, not the character typed.
    QCOMPARE(field->property("edits").toStringList(), QStringList({QStringLiteral("c"), QStringLiteral("cv")}));
    QVERIFY(!prompt->isVisible());
    // The prompt depends on the text itself, so clearing it from code brings the prompt back just
    // as deleting by hand would.
    field->setProperty("text", QString());
    QVERIFY(prompt->isVisible());
}

void TestDesignComponents::avatar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("photoSource");
    QTest::newRow("lower-case a") << "ada"
                                  << ""
                                  << "A"
                                  << "";
    // An avatar without a name still shows a letter, the fixed "T".
    QTest::newRow("empty name") << ""
                                << ""
                                << "T"
                                << "";
    // The initial is put in upper case as text and not as a single character, so the sharp s
    // becomes two letters.
    QTest::newRow("sharp s") << "\u00dfe"
                             << ""
                             << "SS"
                             << "";
    // This emoji is one visible character made of three code points, two symbols and a joiner, in
    // five UTF-16 units. Taking the first QChar would cut a surrogate pair in half.
    QTest::newRow("emoji") << "\U0001F469\u200D\U0001F4BB dev"
                           << ""
                           << "\U0001F469\u200D\U0001F4BB"
                           << "";
    // A file URL must not reach the image source, so that a profile picture address cannot make
    // the program open local files.
    QTest::newRow("file photo ignored") << "Bo"
                                        << "file:///etc/passwd"
                                        << "B"
                                        << "";
    // The .invalid domain is reserved and never resolves, so the photo cannot load and the initial
    // stays as the fallback.
    QTest::newRow("https photo") << "Bo"
                                 << "https://img.invalid/p.png"
                                 << "B"
                                 << "https://img.invalid/p.png";
}

void TestDesignComponents::avatar()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, initial);
    QFETCH(QString, photoSource);
    DesignHarness scene(m_engine, "Avatar { objectName: \"target\"; size: 40 }");
    QQuickItem *avatar = scene.find("target");
    // The values are set from C++ after the scene exists. That avoids quoting them in QML and
    // shows that the initial and the photo follow later changes.
    avatar->setProperty("name", name);
    avatar->setProperty("imageUrl", QUrl(url));
    QCOMPARE(avatar->width(), 40.0);
    QQuickItem *text = scene.find("avatarInitial");
    QCOMPARE(text->property("text").toString(), initial);
    QCOMPARE(text->property("font").value<QFont>().pixelSize(), 17); // 40 * 0.42, rounded
    QCOMPARE(scene.find("avatarPhoto")->property("source").toUrl(), QUrl(photoSource));
    // Having a source is not enough: the photo counts as shown only once it has loaded, so this is
    // false even in the https row.
    QCOMPARE(avatar->property("photoShown").toBool(), false);
}

void TestDesignComponents::pageHeaderAndColumn()
{
    DesignHarness scene(m_engine, "PageColumn { objectName: \"target\"; width: 480; height: 320; maxWidth: 300\n"
                                  " PageHeader { title: \"Library\" }\n"
                                  " SectionLabel { text: \"Recent\" }\n"
                                  " TalvoGroup { TalvoRow { title: \"A\" } } }");
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QQuickItem *column = scene.find("pageColumn");
    QCOMPARE(column->width(), 300.0);
    // The column is held to its maximum width and centred: (480 - 300) / 2 = 90.
    QCOMPARE(column->x(), 90.0);
    QQuickItem *title = scene.find("pageTitle");
    QCOMPARE(title->parentItem()->height(), 72.0);
    QCOMPARE(title->property("font").value<QFont>().pixelSize(), 24);
    QQuickItem *label = scene.find("sectionLabel");
    // The label starts below the 72 high header and a spacing of 16. Its own top padding of 16
    // comes on top of that, inside the label.
    QCOMPARE(label->y(), 72.0 + 16);
    QCOMPARE(label->property("topPadding").toDouble(), 16.0);
    // Narrow window: 32 at each side.
    scene.root->setWidth(200);
    // At a window width of 200 the maximum of 300 no longer matters; the margins do, leaving 136
    // for the column.
    QCOMPARE(column->width(), 200.0 - 64);
    QCOMPARE(column->x(), 32.0);
    QCOMPARE(scene.find("pageFlickable")->property("contentHeight").toDouble(), column->height() + 48);
    // The scroll bar shows only while the page is longer than the window.
    QQuickItem *bar = scene.find("pageScrollBar");
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());
    // The header and the spacing already take 88 of the height, so at 100 the page cannot fit and
    // the bar must appear. At 2000 it fits easily again.
    scene.root->setHeight(100);
    QTRY_VERIFY(bar->isVisible());
    scene.root->setHeight(2000);
    QTRY_VERIFY(!bar->isVisible());
}

void TestDesignComponents::environmentApi()
{
    DesignHarness scene(m_engine, "Item { objectName: \"target\"; property bool hasApi: Environment.api !== null }");
    QCOMPARE(scene.find("target")->property("hasApi").toBool(), false);
    // The object returned for the engine is the one the scene sees under the name Environment:
    // setting the client here changes the binding in QML.
    Environment *environment = Environment::of(&m_engine);
    QVERIFY(environment);
    QCOMPARE(environment->api(), nullptr);
    QSignalSpy changed(environment, &Environment::apiChanged);
    {
        // The environment gets a plain pointer and the unique_ptr keeps ownership, so the client
        // is destroyed at the end of this block while still set. No request is sent to the
        // address.
        auto client = std::make_unique<APIClient>(QUrl(QStringLiteral("http://127.0.0.1:1")),
                                                  std::make_shared<MemoryTokenStore>());
        environment->setApi(client.get());
        environment->setApi(client.get()); // the same client: no change
        QCOMPARE(changed.count(), 1);
        QCOMPARE(scene.find("target")->property("hasApi").toBool(), true);
    }
    // The client went away: the value is empty again.
    QCOMPARE(environment->api(), nullptr);
    // Destroying the client counts as a change of its own, so the binding in QML updates without a
    // call to setApi. It also leaves the shared engine without a client for the tests that follow.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(scene.find("target")->property("hasApi").toBool(), false);
}

void TestDesignComponents::cardShadow()
{
    // A 100 x 60 card, corner radius 24, drawn with 24 of room on every side.
    const QImage shadow = CardShadowItem::render(QSize(100, 60), 24, 24, 1.0);
    // The room is added on both sides: 100 + 2 * 24 = 148 and 60 + 2 * 24 = 108.
    QCOMPARE(shadow.size(), QSize(148, 108));
    auto alpha = [&](int x, int y) { return qAlpha(shadow.pixel(x, y)); };
    int strongest = 0;
    for (int y = 0; y < shadow.height(); ++y)
        for (int x = 0; x < shadow.width(); ++x)
            strongest = qMax(strongest, alpha(x, y));
    // 0.08 * 255 is 20.4, rounded to 20, so the strongest pixel may have an alpha from 19 to 21.
    // The lower bound catches a shadow that the blur has thinned out.
    QVERIFY(strongest <= qRound(0.08 * 255) + 1); // #111111 at 0.08
    QVERIFY(strongest >= qRound(0.08 * 255) - 1);
    // #111111, within what premultiplying at alpha 20 keeps.
    QVERIFY(qAbs(qRed(qUnpremultiply(shadow.pixel(74, 54))) - 17) <= 6);
    // It falls downwards: more shadow just below the card than just above it.
    QVERIFY(alpha(74, 24 + 60 + 4) > alpha(74, 24 - 4));
    // The shadow has faded out completely at the corner of the image, so no hard edge shows there.
    QCOMPARE(alpha(0, 0), 0);
    // An empty card still gives a valid image that consists of the room alone.
    QVERIFY(CardShadowItem::render(QSize(0, 0), 24, 24, 1.0).size() == QSize(48, 48));

    // Drawn as a nine-patch: a card longer than its corners need shares
    // the image of a shorter one, stretched along the uniform middle, and
    // that gives the same pixels as the card's own shadow; a short side is
    // drawn as it is.
    for (const QSize card : {QSize(900, 56), QSize(120, 400), QSize(700, 300), QSize(60, 60)}) {
        // Returns a smaller card to render and the margins that must not be stretched.
        const auto patch = CardShadowItem::patch(card, 24, 1.0);
        const QImage full = CardShadowItem::render(card, 24, 24, 1.0);
        const QImage part = CardShadowItem::render(patch.card, 24, 24, 1.0);
        QVERIFY(patch.card.width() <= card.width() && patch.card.height() <= card.height());
        // A margin above 0 marks a direction as stretched, so it must go together with a card that
        // is shorter in that direction; the two are decided separately for width and height.
        QCOMPARE(patch.margins.left() > 0, patch.card.width() < card.width());
        QCOMPARE(patch.margins.top() > 0, patch.card.height() < card.height());
        // Maps a pixel of the full image to the pixel of the small one that a nine-patch would
        // show. Take lengths of 948 and 148 with margins of 60: 10 stays 10, 940 counts from the
        // far end and gives 140, and 500 lies in the stretched middle and gives 60. Without a
        // margin the position is unchanged.
        const auto source = [](int at, int length, int partLength, double before, double after) {
            if (before <= 0 || at < before)
                return at;
            return at >= length - after ? at - (length - partLength) : int(before);
        };
        int worst = 0;
        for (int y = 0; y < full.height(); ++y) {
            const int sy = source(y, full.height(), part.height(), patch.margins.top(), patch.margins.bottom());
            for (int x = 0; x < full.width(); ++x) {
                const int sx = source(x, full.width(), part.width(), patch.margins.left(), patch.margins.right());
                worst = qMax(worst, qAbs(qAlpha(full.pixel(x, y)) - qAlpha(part.pixel(sx, sy))));
            }
        }
        // One step of alpha is allowed for rounding in the blur; the message names the card size
        // and the largest difference.
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("%1 x %2: %3").arg(card.width()).arg(card.height()).arg(worst)));
    }
    // A patch that simply returned the card itself would pass the loop above, so this makes sure a
    // long card really is cut down.
    QVERIFY(CardShadowItem::patch(QSize(900, 56), 24, 1.0).card.width() < 200);

    // Each size is blurred once: a card that comes back at a size seen
    // before (a menu opened again, the composer made again) shares the
    // image; another size, radius or scale has its own. A few MiB of
    // shadows are kept: many sizes later, the first is made again.
    const QImage once = CardShadowItem::shadow(QSize(300, 60), 24, 1.0);
    QCOMPARE(once, CardShadowItem::render(QSize(300, 60), 24, 24, 1.0));
    // Copies of a QImage that share their data have the same cacheKey. Equal keys therefore prove
    // that the image was reused, which comparing pixels could not show.
    QCOMPARE(CardShadowItem::shadow(QSize(300, 60), 24, 1.0).cacheKey(), once.cacheKey());
    QVERIFY(CardShadowItem::shadow(QSize(300, 61), 24, 1.0).cacheKey() != once.cacheKey());
    QVERIFY(CardShadowItem::shadow(QSize(300, 60), 16, 1.0).cacheKey() != once.cacheKey());
    QVERIFY(CardShadowItem::shadow(QSize(300, 60), 24, 2.0).cacheKey() != once.cacheKey());
    // Asking for other variants in between has not pushed the first one out.
    QCOMPARE(CardShadowItem::shadow(QSize(300, 60), 24, 1.0).cacheKey(), once.cacheKey());
    // Forty images, 448 wide and 148 to 187 high, come to about 11 MiB at four bytes per pixel,
    // enough to push the first one out of the cache.
    for (int h = 100; h < 140; ++h)
        CardShadowItem::shadow(QSize(400, h), 24, 1.0);
    // The copy held in once keeps its data alive after the cache lets go of it, so a newly
    // rendered image must have a different key.
    QVERIFY(CardShadowItem::shadow(QSize(300, 60), 24, 1.0).cacheKey() != once.cacheKey());
}

void TestDesignComponents::lockup()
{
    DesignHarness scene(m_engine, "TalvoLockup { objectName: \"target\"; height: 20 }");
    QQuickItem *lockup = scene.find("target");
    QVERIFY(lockup);
    QCOMPARE(lockup->height(), 20.0);
    QQuickItem *glyph = scene.find("lockupGlyph");
    QCOMPARE(glyph->height(), 20.0);
    QQuickItem *word = scene.find("lockupWord");
    QCOMPARE(word->property("text").toString(), QStringLiteral("Talvo"));
    QCOMPARE(word->property("color").value<QColor>().name(), QStringLiteral("#111111"));
    QVERIFY(lockup->width() > 2 * 20); // wider than high, from its parts
    // The width ends exactly where the word ends, with no empty space behind it that would put the
    // lockup off centre in a layout.
    QCOMPARE(lockup->width(), word->x() + word->width());
    // The glyph comes from an image provider. Only the start of the address is compared, so what
    // follows the name may vary.
    QVERIFY(glyph->property("source").toUrl().toString().startsWith(QStringLiteral("image://talvoasset/Face")));
}

// Windows, fonts and grabbed images need a GUI application, unlike the date tests. The moc include
// must follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestDesignComponents)
#include "tst_designcomponents.moc"
