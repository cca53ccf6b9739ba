#pragma once

// The view tests' harness: QML made on an engine and shown in an offscreen
// window, with the lookups, clicks, typing and screenshots the tests use;
// and the small helpers beneath it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <memory>

class QQmlEngine;

namespace talvo::test {

// $TALVO_TEST_OUTPUT_DIR, or screenshots/ next to the test executable.
QString outputDir();

// The PNG bytes of `image`.
QByteArray png(const QImage &image);

// Shows `qml` (QtQuick and Talvo.Design are imported) as the view's root; the
// view takes the root's size.
bool loadQml(QQuickView &view, const QByteArray &qml, const QVariantMap &properties = {});

// Waits until `item` has a size and stays put for a few turns of the event
// loop (a busy machine lays out late), so a click lands on it.
bool waitUntilStill(QQuickItem *item, int timeoutMs = 5000);

// A visual descendant by objectName, `root` included (Repeater delegates are
// not QObject children).
QQuickItem *findItem(QQuickItem *root, const QString &name);

// The name an assistive technology reads for `item`.
QString accessibleName(QQuickItem *item);

// How the harness shows a view.
struct ViewSetup {
    QSize size{480, 320};
    // The root item takes the window's size (else it keeps its own).
    bool fillWindow = false;
    // The window is on screen and active before the view is made, as in the
    // app (for pages that react to their window's activation).
    bool activeBeforeLoad = false;
    // False: the view is made inside the window, as a loader makes a page,
    // and the window is neither shown nor active until the test shows it.
    bool shown = true;
    // Screenshots are saved as <outputDir()>/<shotPrefix><name>.png.
    QString shotPrefix;
};

// One view under test. `qml` is a whole QML document (its imports included);
// `properties` are its root's initial properties.
class ViewHarness {
public:
    ViewHarness(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {}, ViewSetup setup = {});
    ViewHarness(QQmlEngine &engine, const QByteArray &qml, ViewSetup setup)
        : ViewHarness(engine, qml, {}, std::move(setup))
    {
    }
    virtual ~ViewHarness();
    ViewHarness(const ViewHarness &) = delete;
    ViewHarness &operator=(const ViewHarness &) = delete;

    // The item called `name`: in the visual tree under the root, else among
    // the root's QObject children. Null when there is none.
    QQuickItem *find(const QString &name) const;
    // The item called `name` under `in` (null when `in` is null).
    static QQuickItem *find(QQuickItem *in, const QString &name);
    QQuickItem *find(const QString &in, const QString &name) const { return find(find(in), name); }
    // Every item called `name` in the visual tree, in tree order.
    QList<QQuickItem *> all(const QString &name) const;

    // Whether the item is visible and takes height on screen.
    bool shows(const QString &name) const { return shows(find(name)); }
    static bool shows(QQuickItem *item);

    // The item's text; "<missing NAME>" when there is no item.
    QString text(const QString &name) const;
    // A property of the item as text; "<missing>" when there is no item.
    static QString text(QQuickItem *item, const char *property = "text");

    // Clicks the item at `at` (its centre when not given) once it has
    // stopped moving.
    void click(const QString &name, Qt::MouseButton button = Qt::LeftButton);
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, QPointF at = {-1, -1});
    void click(QQuickItem *item, QPointF at) { click(item, Qt::LeftButton, at); }
    // Types `text` into the item that has the focus, one key at a time.
    void type(const QString &text);

    // Saves the window as <shotPrefix><name>.png, after `settle` for images
    // and animations to come in.
    void shoot(const QString &name, std::chrono::milliseconds settle = std::chrono::milliseconds(80));

    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;

private:
    ViewSetup m_setup;
};

} // namespace talvo::test
