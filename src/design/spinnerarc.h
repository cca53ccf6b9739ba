#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The spinner's drawing: a faint ring and, over it, an arc of 150 degrees
// from the top, in `color`, the line a tenth of the side (at least 1.5).
// It is painted once for its size and colour; the spinner turns the item.
class SpinnerArc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SpinnerArc(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Number of times it has been painted (tests).
    int paintCount() const { return m_paintCount; }

    void paint(QPainter *painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = Qt::black;
    int m_paintCount = 0;
};

} // namespace talvo
