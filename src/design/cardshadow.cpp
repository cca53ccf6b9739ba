#include "cardshadow.h"

#include "theme.h"

#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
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
    std::vector<float> line(length);
    for (int l = 0; l < lines; ++l) {
        const int start = horizontal ? l * width : l;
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

// The shadows made last, most recent last, within a budget of bytes.
class ShadowCache {
public:
    QImage get(QSize size, double radius, double scale)
    {
        const QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            const Entry &e = m_entries.at(i);
            if (e.size == size && e.radius == radius && e.scale == scale) {
                m_entries.move(i, m_entries.size() - 1);
                return m_entries.last().image;
            }
        }
        Entry entry{size, radius, scale, CardShadowItem::render(size, radius, CardShadowItem::extentValue, scale)};
        m_bytes += entry.image.sizeInBytes();
        m_entries.append(entry);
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

CardShadowItem::CardShadowItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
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
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < size.width(); ++x)
            alpha[size_t(y) * size.width() + x] = float(line[x]) / 255.f;
    }
    // Three box blurs make a near-Gaussian blur of sigma = blur radius / 2.
    const double sigma = shadow.radius * scale / 2;
    const int box = qMax(0, qRound((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2));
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

void CardShadowItem::paint(QPainter *painter)
{
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF card(width() - 2 * extentValue, height() - 2 * extentValue);
    if (card.width() <= 0 || card.height() <= 0)
        return;
    const QSize cardPixels = (card * scale).toSize();
    if (cardPixels != m_cacheSize || m_cacheRadius != m_cornerRadius || m_cache.isNull()) {
        m_cache = shadow(cardPixels, m_cornerRadius, scale);
        m_cacheSize = cardPixels;
        m_cacheRadius = m_cornerRadius;
    }
    if (m_cache.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), m_cache);
}

} // namespace talvo
