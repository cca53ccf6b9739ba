#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The soft drop shadow under a floating card (Theme.cardShadow: #111111 at
// 0.08, blur radius 12, offset 0, 8). Put it under the card, filling the card
// grown by `extent` on every side:
//   CardShadow { anchors.fill: card; anchors.margins: -extent; cornerRadius: 24 }
//   Rectangle { id: card; radius: 24; color: Theme.canvas }
// Drawn as a nine-patch: along a side longer than its corners need, the
// shadow is the same at every point, so one image of a card just long enough
// for its corners is stretched there; the image is never larger than the
// window's own card would need.
class CardShadowItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CardShadow)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(double extent READ extent CONSTANT)
public:
    explicit CardShadowItem(QQuickItem *parent = nullptr);

    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    // Room the shadow needs around the card: blur radius plus offset.
    static constexpr double extentValue = 24;
    double extent() const { return extentValue; }

    // What a card of `cardSize` (device pixels) draws: the shadow of a card
    // shortened along each side that is longer than its corners need, and
    // the margins (device pixels, from the image's edges) outside of which
    // the image is stretched; zero along a side drawn as it is.
    struct Patch {
        QSize card;
        QMarginsF margins;
    };
    static Patch patch(QSize cardSize, double radius, double scale);

    // The shadow of a card of `cardSize` (device pixels) with `radius`, drawn
    // into an image grown by `extent` on every side.
    static QImage render(QSize cardSize, double radius, double extent, double scale);
    // render() blurred once per size: the recent shadows (a few MiB of them)
    // are kept for the whole process, so cards that come back at a size
    // seen before (the composer made again, a menu opened again) share one
    // image. Any thread.
    static QImage shadow(QSize cardSize, double radius, double scale);

signals:
    void cornerRadiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    double m_cornerRadius = 24;
};

} // namespace talvo
