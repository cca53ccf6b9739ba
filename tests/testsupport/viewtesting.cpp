/*
 * Puts QML into a window and lets a test look items up, click them, type and take pictures.
 * ViewHarness makes the root item in its constructor, in an order that ViewSetup chooses, and
 * parents it to the window's content item. When the QML cannot be made it logs the errors and
 * leaves `root` null, which the lookups answer with null, an empty list or a "<missing>" text. A
 * click waits until its item is still, then goes to the window in scene coordinates.
 */
#include "viewtesting.h"

#include <QAccessible>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtDebug>

namespace talvo::test {

QString outputDir()
{
    QString dir = qEnvironmentVariable("TALVO_TEST_OUTPUT_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool loadQml(QQuickView &view, const QByteArray &qml, const QVariantMap &properties)
{
    // The module's QML files live under qrc:/Talvo/Design.
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    auto *component = new QQmlComponent(view.engine(), &view);
    // The two import lines go in front, so a line number in a reported error is two higher than in
    // `qml`.
    component->setData("import QtQuick\nimport Talvo.Design\n" + qml, QUrl());
    if (component->isError()) {
        qWarning() << component->errors();
        return false;
    }
    QObject *item = component->createWithInitialProperties(properties);
    if (!item) {
        qWarning() << component->errors();
        return false;
    }
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setContent(QUrl(), component, item);
    return view.rootObject() != nullptr;
}

bool waitUntilStill(QQuickItem *item, int timeoutMs)
{
    QPointF last(-1e9, -1e9);
    int still = 0;
    return QTest::qWaitFor(
        [&] {
            const QPointF at = item->mapToScene(QPointF(0, 0));
            // The whole condition decides between `still + 1` and 0. `last` starts far outside the
            // scene, so the first look gives 0 and the fourth look in the same place is the first
            // to give 3.
            still = at == last && item->width() > 0 && item->height() > 0 ? still + 1 : 0;
            last = at;
            return still >= 3;
        },
        timeoutMs);
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Depth first: of several items with this name, the first in tree order is found.
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

namespace {

// Unlike findItem(), this goes on below a match, so nested items of the same name all come out, a
// parent before its children.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (!item)
        return;
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

} // namespace

ViewHarness::ViewHarness(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties, ViewSetup setup)
    : m_setup(std::move(setup))
{
    window.resize(m_setup.size);
    window.setColor(Qt::white);
    if (m_setup.activeBeforeLoad) {
        window.show();
        window.requestActivate();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning() << "the window did not become active";
    }
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/viewharness.qml")));
    if (component.isError()) {
        qWarning() << component.errors();
        return;
    }
    if (!m_setup.shown) {
        // The parent is set between beginCreate() and completeCreate(), so Component.onCompleted
        // runs with the item already in the window. On the path further down it has run before the
        // item gets its parent.
        QObject *made = component.beginCreate(engine.rootContext());
        root.reset(qobject_cast<QQuickItem *>(made));
        if (!root) {
            // The root was made but is no QQuickItem, so `root` did not take it and it has to be
            // deleted here.
            delete made;
            qWarning() << component.errors();
            return;
        }
        component.setInitialProperties(root.get(), properties);
        if (m_setup.fillWindow)
            root->setSize(m_setup.size);
        root->setParentItem(window.contentItem());
        component.completeCreate();
        return;
    }
    root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    if (!root) {
        qWarning() << component.errors();
        return;
    }
    if (m_setup.fillWindow)
        root->setSize(m_setup.size);
    root->setParentItem(window.contentItem());
    if (!m_setup.activeBeforeLoad) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning() << "the window was not exposed";
    }
}

ViewHarness::~ViewHarness()
{
    // The item goes while the window that it is parented in still exists.
    root.reset();
}

QQuickItem *ViewHarness::find(const QString &name) const
{
    if (!root)
        return nullptr;
    if (QQuickItem *item = findItem(root.get(), name))
        return item;
    return root->findChild<QQuickItem *>(name);
}

QQuickItem *ViewHarness::find(QQuickItem *in, const QString &name)
{
    return findItem(in, name);
}

QList<QQuickItem *> ViewHarness::all(const QString &name) const
{
    QList<QQuickItem *> out;
    collect(root.get(), name, out);
    return out;
}

bool ViewHarness::shows(QQuickItem *item)
{
    return item && item->isVisible() && item->height() > 0;
}

QString ViewHarness::text(const QString &name) const
{
    QQuickItem *item = find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

QString ViewHarness::text(QQuickItem *item, const char *property)
{
    return item ? item->property(property).toString() : QStringLiteral("<missing>");
}

void ViewHarness::click(const QString &name, Qt::MouseButton button)
{
    QQuickItem *item = find(name);
    // A failing check returns from this helper only: the test is marked as failed, but its next
    // line still runs.
    QVERIFY2(item, qPrintable(name));
    click(item, button);
}

void ViewHarness::click(QQuickItem *item, Qt::MouseButton button, QPointF at)
{
    QVERIFY(item);
    QVERIFY(waitUntilStill(item));
    // A negative x stands for the centre: an item of 100 by 40 is clicked at (50, 20).
    const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
    QTest::mouseClick(&window, button, {}, item->mapToScene(local).toPoint());
}

void ViewHarness::type(const QString &text)
{
    // Each character passes through Latin-1, where one outside it becomes 0, so `text` has to stay
    // within Latin-1.
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

void ViewHarness::shoot(const QString &name, std::chrono::milliseconds settle)
{
    QTest::qWait(int(settle.count()));
    const QImage image = window.grabWindow();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(outputDir() + QLatin1Char('/') + m_setup.shotPrefix + name + QStringLiteral(".png")));
}

} // namespace talvo::test
