/*
 * Lays out visible children in wrapping rows, with the arithmetic kept in two free functions that
 * know nothing of items. Changes to a child, the spacing or the row's width lead to relayout,
 * which only requests a polish, so several changes before a frame cost one pass. updatePolish then
 * measures the children, publishes the implicit size and positions them. measure and place must
 * break rows by the same rule, or the implicit height would not match the rows drawn.
 */
#include "flowrow.h"

namespace talvo {

namespace flow {

// Walks the children once, keeping the next x, the top of the row and its tallest child. With
// spacing 10, limit 100 and sizes 40x20, 50x30 and 30x10, the second child ends exactly at 100 and
// stays; the third would end at 140, so it starts a row at y = 30 + 10 and the result is 100x50.
// No children give 0x0.
QSizeF measure(const QList<QSizeF> &children, double spacing, double limit)
{
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF &c : children) {
        const double w = c.width(), h = c.height();
        // The x > 0 test keeps a child wider than the limit from leaving an empty row before it.
        if (x > 0 && x + w > limit) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        if (lineHeight <= h)
            lineHeight = h;
        // Taken before the spacing is added, so the gap after a row's last child does not count.
        if (widest <= x + w)
            widest = x + w;
        x += w + spacing;
    }
    return {widest, y + lineHeight};
}

// Returns one point per child, in the same order. The sizes in the example for measure, in bounds
// from 0 to 100, land at (0,0), (50,0) and (0,40).
QList<QPointF> place(const QList<QSizeF> &children, double spacing, const QRectF &bounds)
{
    QList<QPointF> out;
    out.reserve(children.size());
    double x = bounds.left(), y = bounds.top(), lineHeight = 0;
    for (const QSizeF &c : children) {
        const double w = c.width(), h = c.height();
        if (x > bounds.left() && x + w > bounds.right()) {
            y += lineHeight + spacing;
            x = bounds.left();
            lineHeight = 0;
        }
        out.append({x, y});
        x += w + spacing;
        if (lineHeight <= h)
            lineHeight = h;
    }
    return out;
}

} // namespace flow

FlowRow::FlowRow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

FlowRow::~FlowRow()
{
    // The children outlive this part of the object while the base class tears
    // them down; their signals must not reach the row any more.
    for (QQuickItem *child : childItems())
        disconnect(child, nullptr, this, nullptr);
}

void FlowRow::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    emit spacingChanged();
    relayout();
}

QList<QQuickItem *> FlowRow::laidOutChildren() const
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : childItems()) {
        // A Repeater inside the row is only the maker of the children.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            out.append(child);
    }
    return out;
}

// Visibility is watched too because hidden children take no space and no gap.
void FlowRow::watch(QQuickItem *child)
{
    connect(child, &QQuickItem::implicitWidthChanged, this, &FlowRow::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &FlowRow::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &FlowRow::relayout, Qt::UniqueConnection);
}

void FlowRow::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange) {
        watch(value.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        relayout();
    }
}

void FlowRow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height has no part in where rows break, so a change of height alone needs no new pass.
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void FlowRow::componentComplete()
{
    QQuickItem::componentComplete();
    relayout();
}

void FlowRow::relayout()
{
    // While updatePolish runs, its own size changes come back here through geometryChange; without
    // this guard they would request another polish.
    if (!m_placing)
        polish();
}

void FlowRow::updatePolish()
{
    const QList<QQuickItem *> children = laidOutChildren();
    QList<QSizeF> sizes;
    sizes.reserve(children.size());
    for (QQuickItem *c : children)
        sizes.append(QSizeF(c->implicitWidth(), c->implicitHeight()));

    m_placing = true;
    // Ideal size first: everything on one row.
    const QSizeF oneRow = flow::measure(sizes, m_spacing);
    setImplicitWidth(oneRow.width());
    // Read after the implicit width is set, since an item without an explicit width takes its
    // width from it. A width of 0 counts as not yet known and gives one row.
    const double limit = width() > 0 ? width() : flow::unlimited;
    setImplicitHeight(flow::measure(sizes, m_spacing, limit).height());
    const QList<QPointF> points =
        flow::place(sizes, m_spacing, QRectF(0, 0, width() > 0 ? width() : oneRow.width(), 0));
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(points[i]);
        children[i]->setSize(sizes[i]);
    }
    m_placing = false;
}

} // namespace talvo
