#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <limits>

namespace talvo {

namespace flow {

inline constexpr double unlimited = std::numeric_limits<double>::infinity();

// The size a flow of children of the given ideal sizes needs when rows may be
// at most `limit` wide (unlimited: one row).
QSizeF measure(const QList<QSizeF> &children, double spacing, double limit = unlimited);

// Top-left corner of each child inside `bounds` (only left, top and right are
// used): rows break when a child that is not first on its row would pass the
// right edge; rows are top-aligned.
QList<QPointF> place(const QList<QSizeF> &children, double spacing, const QRectF &bounds);

} // namespace flow

// Sets its children left to right at their implicit sizes and starts a new
// row, `spacing` below the tallest child of the row before, when the next
// child would pass the right edge. Its implicit width is the one-row width;
// its implicit height follows the width it is given.
class FlowRow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowRow(QQuickItem *parent = nullptr);
    ~FlowRow() override;

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;
    void componentComplete() override;

private:
    void watch(QQuickItem *child);
    void relayout();
    QList<QQuickItem *> laidOutChildren() const;

    qreal m_spacing = 0;
    bool m_placing = false;
};

} // namespace talvo
