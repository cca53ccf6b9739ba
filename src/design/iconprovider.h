#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace talvo {

// Draws an SVG resource fitted (aspect ratio kept, centred) into a transparent
// image of `pixelSize`, then tints every drawn pixel with `color` (an invalid
// colour keeps the artwork's own colours). A null image when the resource is
// missing or not a valid SVG.
QImage renderSvg(const QString &resourcePath, QSize pixelSize, const QColor &color);

// Image providers of the design:
//   image://talvoicon/<raw value>?color=%23rrggbb&filled=0|1
//   image://talvoasset/<asset name>?color=%23rrggbb   (for example "Gmail", "Face")
// The requested size is in device pixels (set the Image's sourceSize to the
// side times the device pixel ratio).
class IconImageProvider : public QQuickImageProvider {
public:
    enum class Kind { Icon, Asset };
    explicit IconImageProvider(Kind kind);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The resource path an id names (empty when it names nothing) and its tint.
    static QString resourceFor(Kind kind, const QString &id, QColor *color = nullptr);

private:
    Kind m_kind;
};

// Adds both providers to `engine` unless it has them. The Theme singleton does
// this when a view first reads it; the app and view tests may call it too.
void installIconProviders(QQmlEngine *engine);

// Icon helpers for QML.
class TalvoIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit TalvoIcons(QObject *parent = nullptr);
    // True when `raw` is one of the 80 raw values.
    Q_INVOKABLE bool isIcon(const QString &raw) const;
    Q_INVOKABLE bool isLineOnly(const QString &raw) const;
    // "TalvoLine/<raw>" or, filled, the filled image's asset name; "" for an
    // unknown raw value.
    Q_INVOKABLE QString assetName(const QString &raw, bool filled) const;
    // The image address of an icon in a colour.
    Q_INVOKABLE QUrl source(const QString &raw, const QColor &color, bool filled) const;
    // The image address of a named asset in a colour.
    Q_INVOKABLE QUrl assetSource(const QString &assetName, const QColor &color) const;
};

} // namespace talvo
