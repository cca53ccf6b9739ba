#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The soft drop shadow under a floating card (Theme.cardShadow: #111111 at
// 0.08, blur radius 12, offset 0, 8). Put it under the card, filling the card
// grown by `extent` on every side:
//   CardShadow { anchors.fill: card; anchors.margins: -extent; cornerRadius: 24 }
//   Rectangle { id: card; radius: 24; color: Theme.canvas }
class CardShadowItem : public QQuickPaintedItem {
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

    void paint(QPainter *painter) override;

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

private:
    double m_cornerRadius = 24;
    QImage m_cache;
    QSize m_cacheSize;
    double m_cacheRadius = -1;
};

} // namespace talvo
