/*
 * Draws a card's soft shadow as a nine-patch whose texture is blurred on the CPU. A change of
 * size, corner radius or pixel ratio schedules updatePaintNode(), where patch() shortens the card
 * to what its corners need, shadow() looks that card up in a process-wide cache, which calls
 * render() on a miss, and the node stretches the image over the item. patch() and render() both
 * take the blur's box from blurBox(), so the stretched middle stays clear of the blurred corners.
 * Card sizes are in device pixels, while corner radius, extent and shadow offset are logical and
 * scaled where they are used.
 */
#include "cardshadow.h"

#include "theme.h"

#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGNinePatchNode>
#include <QSGTexture>
#include <QtMath>
#include <cmath>
#include <vector>

namespace talvo {

namespace {

// One box blur pass of `radius` over the alpha bytes, along rows (stride 1)
// or columns (stride = width).
void boxBlur(std::vector<float> &alpha, int width, int height, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int step = horizontal ? 1 : width;
    // Results go to a separate line because the moving sum still has to subtract the old values
    // behind it; writing in place would feed blurred values back into it.
    std::vector<float> line(length);
    for (int l = 0; l < lines; ++l) {
        const int start = horizontal ? l * width : l;
        // Samples beyond the ends count as zero while the divisor stays the full window. With
        // radius 1, the row 0, 3, 0 becomes 1, 1, 1.
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? alpha[start + i * step] : 0.f;
        for (int i = 0; i < length; ++i) {
            line[i] = sum / float(2 * radius + 1);
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0)
                sum -= alpha[start + out * step];
            if (in < length)
                sum += alpha[start + in * step];
        }
        for (int i = 0; i < length; ++i)
            alpha[start + i * step] = line[i];
    }
}

// The box of the three box blurs that make a near-Gaussian blur of sigma =
// blur radius / 2; the blur reaches three boxes from an edge.
int blurBox(double scale)
{
    const double sigma = Theme().cardShadow().radius * scale / 2;
    // For a blur radius of 12 at scale 1, sigma is 6, the root of 145 is about 12.04 and the box
    // rounds to 6, so the blur reaches 18 pixels.
    return qMax(0, qRound((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2));
}

// The nine-patch node (which owns the texture it is given), and the image
// its texture was made from.
class ShadowNode : public QSGNode {
public:
    explicit ShadowNode(QSGNinePatchNode *patch) : patch(patch) { appendChildNode(patch); }
    QSGNinePatchNode *patch;
    // Zero is the key of a null image only, so a new node's first image is always uploaded.
    qint64 imageKey = 0;
};

// The shadows made last, most recent last, within a budget of bytes.
class ShadowCache {
public:
    QImage get(QSize size, double radius, double scale)
    {
        // Held while rendering too, so a second thread asking for the same shadow waits and then
        // finds it instead of blurring it again.
        const QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            const Entry &e = m_entries.at(i);
            if (e.size == size && e.radius == radius && e.scale == scale) {
                m_entries.move(i, m_entries.size() - 1);
                // The move shifts the entries under `e`, so the image is read from its new place
                // at the end.
                return m_entries.last().image;
            }
        }
        Entry entry{size, radius, scale, CardShadowItem::render(size, radius, CardShadowItem::extentValue, scale)};
        m_bytes += entry.image.sizeInBytes();
        m_entries.append(entry);
        // The least recently used go first; the newest stays even if it alone exceeds the budget.
        while (m_bytes > budget && m_entries.size() > 1) {
            m_bytes -= m_entries.first().image.sizeInBytes();
            m_entries.removeFirst();
        }
        return entry.image;
    }

private:
    static constexpr qsizetype budget = 4 << 20;
    struct Entry {
        QSize size;
        double radius;
        double scale;
        QImage image;
    };
    QMutex m_mutex;
    QList<Entry> m_entries;
    qsizetype m_bytes = 0;
};

} // namespace

CardShadowItem::CardShadowItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void CardShadowItem::setCornerRadius(double radius)
{
    if (qFuzzyCompare(radius, m_cornerRadius))
        return;
    m_cornerRadius = radius;
    emit cornerRadiusChanged();
    update();
}

QImage CardShadowItem::render(QSize cardSize, double radius, double extent, double scale)
{
    const Theme theme;
    const auto shadow = theme.cardShadow();
    const int pad = qCeil(extent * scale);
    const QSize size(cardSize.width() + 2 * pad, cardSize.height() + 2 * pad);
    // The null image makes updatePaintNode() draw nothing.
    if (size.isEmpty() || size.width() > 8192 || size.height() > 8192)
        return {};
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const QRectF card(pad + shadow.x * scale, pad + shadow.y * scale, cardSize.width(), cardSize.height());
        p.drawRoundedRect(card, radius * scale, radius * scale);
    }
    std::vector<float> alpha(size_t(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        // Read row by row, since QImage pads each row of bytes to a multiple of four.
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < size.width(); ++x)
            alpha[size_t(y) * size.width() + x] = float(line[x]) / 255.f;
    }
    // Three box blurs make a near-Gaussian blur of sigma = blur radius / 2.
    const int box = blurBox(scale);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, size.width(), size.height(), box, true);
        boxBlur(alpha, size.width(), size.height(), box, false);
    }
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    const QColor c = shadow.color;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const float a = alpha[size_t(y) * size.width() + x] * float(c.alphaF());
            // The format stores premultiplied colours. At a shadow alpha of 0.08, a fully covered
            // pixel gets 20.4, rounded to 20.
            line[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), qBound(0, qRound(a * 255), 255)));
        }
    }
    return out;
}

QImage CardShadowItem::shadow(QSize cardSize, double radius, double scale)
{
    static ShadowCache cache;
    return cache.get(cardSize, radius, scale);
}

CardShadowItem::Patch CardShadowItem::patch(QSize cardSize, double radius, double scale)
{
    const auto offset = Theme().cardShadow();
    const double pad = qCeil(extentValue * scale);
    // From the image's edge: the room, the offset, the corner and the
    // blur's reach, and a pixel for the corner's antialiasing.
    const double reach = 3 * blurBox(scale) + 1 + radius * scale;
    const double side = std::ceil(pad + std::abs(offset.x) * scale + reach);
    const double end = std::ceil(pad + std::abs(offset.y) * scale + reach);
    // The shortest card whose image has a uniform middle line.
    const int width = int(2 * side - 2 * pad) + 1;
    // With radius 24, blur 12 and offset 0, 8 at scale 1, the reach is 43, side 67 and end 75, so
    // the card is 87 by 103. Its image is 135 wide: two margins of 67 and one column to stretch.
    const int height = int(2 * end - 2 * pad) + 1;
    Patch p{cardSize, {}};
    if (cardSize.width() > width) {
        p.card.setWidth(width);
        p.margins.setLeft(side);
        p.margins.setRight(side);
    }
    if (cardSize.height() > height) {
        p.card.setHeight(height);
        p.margins.setTop(end);
        p.margins.setBottom(end);
    }
    return p;
}

void CardShadowItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the same image and margins.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void CardShadowItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged)
        update();
}

QSGNode *CardShadowItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<ShadowNode *>(old);
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The item includes the shadow's room, so an item 348 wide holds a card 300 wide.
    const QSizeF card(width() - 2 * extentValue, height() - 2 * extentValue);
    if (card.width() <= 0 || card.height() <= 0 || !window()) {
        delete node;
        return nullptr;
    }
    const Patch p = patch((card * scale).toSize(), m_cornerRadius, scale);
    const QImage image = shadow(p.card, m_cornerRadius, scale);
    if (image.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new ShadowNode(window()->createNinePatchNode());
    // Cached copies share their key, so an unchanged shadow keeps its texture, even when only the
    // card's stretched length changed.
    if (node->imageKey != image.cacheKey()) {
        node->patch->setTexture(window()->createTextureFromImage(image));
        node->imageKey = image.cacheKey();
    }
    node->patch->setBounds(QRectF(0, 0, width(), height()));
    node->patch->setDevicePixelRatio(scale);
    // Margins come in device pixels, but the node takes its padding, like its bounds, in logical
    // ones.
    node->patch->setPadding(p.margins.left() / scale, p.margins.top() / scale, p.margins.right() / scale,
                            p.margins.bottom() / scale);
    // The node rebuilds its geometry here, so this has to follow the setters.
    node->patch->update();
    return node;
}

} // namespace talvo
