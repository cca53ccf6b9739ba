/*
 * Shows pictures from the network as QML items: LogoTile draws a logo on a rounded tile,
 * RemoteImage a picture clipped to a rounded shape. Both ask an ImageLoader for a picture sized to
 * their device pixels, keep the result and repaint. For logos, classifyFill looks at the full
 * picture during decoding, and its verdict travels with the image to decide how paint lays it out.
 * Each restart cancels the earlier load and raises a generation number, and a run stores its
 * result only if its number is still the current one.
 */
#include "logotile.h"

#include "iconprovider.h"
#include "talvoicon.h"
#include "theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <cmath>
#include <cstring>

namespace talvo {

// ---- classification

namespace {
constexpr int side = 32;
// Alpha must exceed this: 201 counts as opaque, 200 does not.
constexpr int opaqueAbove = 200;

int alphaAt(const uchar *pixels, int x, int y)
{
    // Four bytes a pixel with alpha last: x 1, y 2 is pixel 65, so its alpha is byte 263.
    return pixels[4 * (side * y + x) + 3];
}

bool opaque(const uchar *pixels, int x, int y)
{
    return alphaAt(pixels, x, y) > opaqueAbove;
}
} // namespace

// Averages one colour channel (0 to 2) and scales it to 0..1. The samples are pixel indices, not
// byte offsets. Bytes 255, 255, 0 and 0 give 0.5; no samples or another channel gives 0.
double averageChannel(int channel, const QList<int> &samples, const uchar *pixels)
{
    if (samples.isEmpty() || channel < 0 || channel > 2)
        return 0;
    double sum = 0;
    for (int p : samples)
        sum += pixels[4 * p + channel];
    return sum / double(samples.size()) / 255.0;
}

// Tells from the alpha of a small copy how a logo fills its bounds. Four opaque corners make it
// Square. Otherwise, opaque edge middles and more than 60% opaque pixels, at least 615 of 1024,
// make it Round; a full circle covers about 79%. Everything else, a null picture included, is a
// Mark.
LogoFill classifyFill(const QImage &bitmap)
{
    if (bitmap.isNull())
        return {LogoFill::Mark, {}};
    // 32 x 32, RGBA, 8 bits a channel, premultiplied, 128 bytes a row, all
    // transparent black to start with.
    alignas(4) uchar buffer[side * side * 4];
    std::memset(buffer, 0, sizeof buffer);
    {
        // The canvas paints straight into the buffer. The block ends the painter and then the
        // canvas before the bytes are read.
        QImage canvas(buffer, side, side, qsizetype(side) * 4, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&canvas);
        if (!painter.isActive())
            return {LogoFill::Mark, {}};
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is stretched to the square whatever its proportions, so the corners tested
        // below are the picture's own corners.
        painter.drawImage(QRectF(0, 0, side, side), bitmap);
    }
    const uchar *pixels = buffer;
    if (opaque(pixels, 0, 0) && opaque(pixels, 31, 0) && opaque(pixels, 0, 31) && opaque(pixels, 31, 31))
        return {LogoFill::Square, {}};
    int count = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            count += opaque(pixels, x, y) ? 1 : 0;
    // These points lie one pixel in from the middle of each side, where a disc that touches its
    // bounds is already solid.
    const bool edgesOpaque =
        opaque(pixels, 16, 1) && opaque(pixels, 16, 30) && opaque(pixels, 1, 16) && opaque(pixels, 30, 16);
    if (edgesOpaque && double(count) / (side * side) > 0.6) {
        // One sample in each quarter, at 8 or 23 across and down; the first is index 264. Their
        // average becomes the colour painted behind a round logo.
        const QList<int> samples{side * 8 + 8, side * 8 + 23, side * 23 + 8, side * 23 + 23};
        const QColor color =
            QColor::fromRgbF(float(averageChannel(0, samples, pixels)), float(averageChannel(1, samples, pixels)),
                             float(averageChannel(2, samples, pixels)), 1.0f);
        return {LogoFill::Round, color.toRgb()};
    }
    return {LogoFill::Mark, {}};
}

// ---- loading

QCoro::Task<std::optional<LoadedLogo>> loadLogo(ImageLoader *loader, QUrl url, QSize box, CancelToken cancel)
{
    if (!loader || !ImageLoader::isLoadable(url))
        co_return std::nullopt;
    ImageOptions options;
    options.box = box;
    // The tag gives logos their own cache entries. Without it, a picture loaded earlier by
    // RemoteImage at the same box would be found here with no fill noted.
    options.tag = QStringLiteral("logo");
    // The fill is cached with the picture, so a later hit needs no second classification.
    options.inspect = [](const QImage &image) { return QVariant::fromValue(classifyFill(image)); };
    const ImageLoader::Result result = co_await loader->load(url, options, cancel);
    if (!result.loaded())
        co_return std::nullopt;
    co_return LoadedLogo{result.image.image, result.image.note.value<LogoFill>()};
}

// ---- painting helpers

namespace {
QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Centres the scaled size on the target. For 100 x 50 into 40 x 40, KeepAspectRatio gives 40 x 20
// starting 10 down, and KeepAspectRatioByExpanding gives 80 x 40 starting 20 left of the target,
// where the caller's clip cuts it.
QRectF fitted(const QSizeF &size, const QRectF &into, Qt::AspectRatioMode mode)
{
    if (size.isEmpty())
        return into;
    const QSizeF scaled = size.scaled(into.size(), mode);
    return QRectF(into.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

double devicePixelRatio(const QQuickItem *item)
{
    // An item that is not in a window yet uses the application's ratio.
    return item->window() ? item->window()->effectiveDevicePixelRatio() : qGuiApp->devicePixelRatio();
}
} // namespace

// ---- LogoTile

LogoTile::LogoTile(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

LogoTile::~LogoTile()
{
    // Gives up this tile's wait; a fetch that other loads share goes on for them.
    m_cancel.cancel();
}

void LogoTile::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
    // Until the component is complete, changes are only stored; componentComplete then starts a
    // single load with the final values.
    if (isComponentComplete())
        restart();
}

void LogoTile::setBundled(const QString &bundled)
{
    if (bundled == m_bundled)
        return;
    // Read before and after the change, so that the signal goes out only when the answer differs.
    const bool placeholder = showsPlaceholder();
    m_bundled = bundled;
    emit bundledChanged();
    if (placeholder != showsPlaceholder())
        emit placeholderChanged();
    update();
}

void LogoTile::setSize(double size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
    update();
}

QString LogoTile::fillName() const
{
    if (!m_logo)
        return {};
    switch (m_logo->fill.kind) {
    case LogoFill::Square:
        return QStringLiteral("square");
    case LogoFill::Round:
        return QStringLiteral("round");
    case LogoFill::Mark:
        return QStringLiteral("mark");
    }
    return {};
}

void LogoTile::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    restart();
}

void LogoTile::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // Moved to a screen of another pixel density: the logo again, at its
    // pixels there.
    if (change == ItemDevicePixelRatioHasChanged && isComponentComplete() &&
        !qFuzzyCompare(devicePixelRatio(this), m_loadedAtRatio))
        restart();
}

void LogoTile::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
    update();
}

void LogoTile::restart()
{
    // A newer address replaces the run of the older one; its result, whenever
    // it comes, is dropped.
    m_cancel.cancel();
    // A new token is needed because the loader returns at once with a failure for a cancelled one.
    m_cancel = CancelToken();
    const quint64 generation = ++m_generation;
    // Set before run, which can finish without waiting, for a cached logo or an address that is
    // not loadable, and then clears the flag itself.
    setLoading(true);
    run(m_url, generation, m_cancel);
}

QCoro::Task<> LogoTile::run(QUrl url, quint64 generation, CancelToken cancel)
{
    // The tile may be destroyed while the load is pending, so after the co_await members are
    // reached only through this pointer, once it is checked.
    QPointer<LogoTile> self(this);
    ImageLoader *loader = m_loader ? m_loader.data() : ImageLoader::shared();
    m_loadedAtRatio = devicePixelRatio(this);
    // Rounded up to whole device pixels: a size of 30 at a ratio of 1.25 asks for 38.
    const double side = std::ceil(m_size * m_loadedAtRatio);
    const QSize box = QSize(int(side), int(side));
    std::optional<LoadedLogo> logo = co_await loadLogo(loader, url, box, cancel);
    if (!self || generation != self->m_generation)
        co_return;
    const bool placeholder = self->showsPlaceholder();
    // A failed load replaces the former logo with none. Until this point the former one stays on
    // show.
    self->m_logo = std::move(logo);
    self->setLoading(false);
    emit self->logoChanged();
    if (placeholder != self->showsPlaceholder())
        emit self->placeholderChanged();
    self->update();
}

// Paints from the back forward: canvas, content, then the outline. The colours are resolved for
// the light appearance whatever the current one. A bundled asset wins over a loaded logo.
void LogoTile::paint(QPainter *painter)
{
    const QRectF rect(0, 0, width(), height());
    if (rect.isEmpty())
        return;
    const double dpr = devicePixelRatio(this);
    const QColor canvas = resolveColor(ColorToken::Canvas, Appearance::Light);
    const QColor hairline = resolveColor(ColorToken::Hairline, Appearance::Light);
    const QPainterPath clip = roundedPath(rect, cornerRadius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->save();
    painter->setClipPath(clip);
    painter->fillRect(rect, canvas);
    const QRectF inset =
        rect.adjusted(rect.width() * margin, rect.height() * margin, -rect.width() * margin, -rect.height() * margin);
    if (!m_bundled.isEmpty()) {
        // Rendered at device pixels and drawn at item size, so that it stays sharp on dense
        // screens.
        const QImage image = renderSvg(assetResourcePath(m_bundled), (inset.size() * dpr).toSize(),
                                       resolveColor(ColorToken::Ink, Appearance::Light));
        if (!image.isNull())
            painter->drawImage(inset, image);
    } else if (!m_logo) {
        // No logo (yet): the surface colour, and once loading has ended
        // without one, a plug in the middle.
        painter->fillRect(rect, resolveColor(ColorToken::Surface, Appearance::Light));
        if (!m_loading) {
            const double glyph = rect.width() * placeholderGlyph;
            const QRectF at(rect.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
            const QImage image =
                renderSvg(assetResourcePath(TalvoIcon(TalvoIcon::plug).lineAssetName()), (at.size() * dpr).toSize(),
                          resolveColor(ColorToken::InkSecondary, Appearance::Light));
            if (!image.isNull())
                painter->drawImage(at, image);
        }
    } else {
        const QImage &image = m_logo->image;
        switch (m_logo->fill.kind) {
        // A square logo covers the whole tile, and the clip rounds its corners.
        case LogoFill::Square:
            painter->drawImage(fitted(image.size(), rect, Qt::KeepAspectRatioByExpanding), image);
            break;
        // A round logo is shown whole, with its own average colour filling the corners around it.
        case LogoFill::Round:
            painter->fillRect(rect, m_logo->fill.color);
            painter->drawImage(fitted(image.size(), rect, Qt::KeepAspectRatio), image);
            break;
        // A mark stays inside the margin, on the canvas colour.
        case LogoFill::Mark:
            painter->drawImage(fitted(image.size(), inset, Qt::KeepAspectRatio), image);
            break;
        }
    }
    // Drops the clip, so that the outline's edge is not cut by it.
    painter->restore();
    QPen pen(hairline, 1);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Half a unit inwards puts the one-unit line fully inside the item; the radius shrinks by the
    // same amount to stay parallel to the tile's edge.
    painter->drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

// ---- RemoteImage

RemoteImage::RemoteImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

RemoteImage::~RemoteImage()
{
    m_cancel.cancel();
}

void RemoteImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    if (isComponentComplete())
        restart();
}

void RemoteImage::setRadius(double radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void RemoteImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    restart();
}

void RemoteImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged && isComponentComplete() &&
        !qFuzzyCompare(devicePixelRatio(this), m_loadedAtRatio))
        restart();
}

void RemoteImage::restart()
{
    m_cancel.cancel();
    m_cancel = CancelToken();
    // Taken before the image is cleared. Unlike LogoTile, the old picture disappears at once
    // instead of staying until the new one arrives.
    const bool wasReady = ready();
    m_image = QImage();
    if (wasReady)
        emit readyChanged();
    update();
    // The number rises even for an address that run turns down, so an older load still cannot
    // bring its picture back.
    run(m_source, ++m_generation, m_cancel);
}

QCoro::Task<> RemoteImage::run(QUrl url, quint64 generation, CancelToken cancel)
{
    if (!ImageLoader::isLoadable(url))
        co_return;
    QPointer<RemoteImage> self(this);
    ImageLoader *loader = m_loader ? m_loader.data() : ImageLoader::shared();
    m_loadedAtRatio = devicePixelRatio(this);
    // The longer side, but at least minimumSide, sets a square box, so an item without a size yet
    // still asks for a usable picture.
    const double side = std::ceil(std::max({width(), height(), minimumSide}) * m_loadedAtRatio);
    ImageOptions options;
    options.box = QSize(int(side), int(side));
    const ImageLoader::Result result = co_await loader->load(url, options, cancel);
    // A failed load leaves the item empty and sends no signal, since restart already reported the
    // loss of the old picture.
    if (!self || generation != self->m_generation || !result.loaded())
        co_return;
    self->m_image = result.image.image;
    emit self->readyChanged();
    self->update();
}

void RemoteImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF rect(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // A negative radius means half the shorter side, which makes a square item a circle: 40 x 40
    // gives 20.
    const double radius = m_radius < 0 ? qMin(rect.width(), rect.height()) / 2 : m_radius;
    painter->setClipPath(roundedPath(rect, radius));
    painter->drawImage(fitted(m_image.size(), rect, Qt::KeepAspectRatioByExpanding), m_image);
}

} // namespace talvo
