/*
 * Paints a faint ring and a brighter arc centred in the item, and asks for a repaint when the
 * colour changes.
 */
#include "spinnerarc.h"

#include <QPainter>

namespace talvo {

SpinnerArc::SpinnerArc(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SpinnerArc::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SpinnerArc::paint(QPainter *painter)
{
    ++m_paintCount;
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    const qreal line = std::max(1.5, side / 10);
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);

    // The ring: its outer edge on the square's.
    QColor faint = m_color;
    faint.setAlphaF(m_color.alphaF() * 0.15f);
    painter->setPen(QPen(faint, line));
    painter->setBrush(Qt::NoBrush);
    // The pen straddles its path, so the inset of half a line keeps the stroke inside the box: at
    // side 40 the line is 4, the path 36 wide and the outer edge 40.
    painter->drawEllipse(box.adjusted(line / 2, line / 2, -line / 2, -line / 2));

    // The arc: from the top, clockwise over 150 degrees, round ends.
    QPen pen(m_color, line);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // Angles count in sixteenths of a degree, counter-clockwise from three o'clock, hence the
    // negative span.
    painter->drawArc(box.adjusted(line / 2, line / 2, -line / 2, -line / 2), 90 * 16, -150 * 16);
}

} // namespace talvo
