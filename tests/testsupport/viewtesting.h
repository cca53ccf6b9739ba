#pragma once

// Small helpers of the view tests: QML loading, item lookup, screenshots.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtDebug>

namespace talvo::testing {

// $TALVO_TEST_OUTPUT_DIR, or screenshots/ next to the test executable.
inline QString outputDir()
{
    QString dir = qEnvironmentVariable("TALVO_TEST_OUTPUT_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The PNG bytes of `image`.
inline QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Shows `qml` (QtQuick and Talvo.Design are imported) as the view's root.
inline bool loadQml(QQuickView &view, const QByteArray &qml, const QVariantMap &properties = {})
{
    // The module's QML files live under qrc:/Talvo/Design.
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    auto *component = new QQmlComponent(view.engine(), &view);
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

// Waits until `item` has a size and stays put for a few turns of the event
// loop (a busy machine lays out late), so a click lands on it.
inline bool waitUntilStill(QQuickItem *item, int timeoutMs = 5000)
{
    QPointF last(-1e9, -1e9);
    int still = 0;
    return QTest::qWaitFor(
        [&] {
            const QPointF at = item->mapToScene(QPointF(0, 0));
            still = at == last && item->width() > 0 && item->height() > 0 ? still + 1 : 0;
            last = at;
            return still >= 3;
        },
        timeoutMs);
}

// A visual descendant by objectName (Repeater delegates are not QObject children).
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace talvo::testing
