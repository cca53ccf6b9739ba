#include "logotile.h"

#include "iconprovider.h"
#include "talvoicon.h"
#include "theme.h"
#include "waker.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <cstring>

namespace talvo {

// ---- classification

namespace {
constexpr int side = 32;
constexpr int opaqueAbove = 200;

int alphaAt(const uchar *pixels, int x, int y)
{
    return pixels[4 * (side * y + x) + 3];
}

bool opaque(const uchar *pixels, int x, int y)
{
    return alphaAt(pixels, x, y) > opaqueAbove;
}
} // namespace

double averageChannel(int channel, const QList<int> &samples, const uchar *pixels)
{
    if (samples.isEmpty() || channel < 0 || channel > 2)
        return 0;
    double sum = 0;
    for (int p : samples)
        sum += pixels[4 * p + channel];
    return sum / samples.size() / 255.0;
}

LogoFill classifyFill(const QImage &bitmap)
{
    if (bitmap.isNull())
        return {LogoFill::Mark, {}};
    // 32 x 32, RGBA, 8 bits a channel, premultiplied, 128 bytes a row, all
    // transparent black to start with.
    alignas(4) uchar buffer[side * side * 4];
    std::memset(buffer, 0, sizeof buffer);
    {
        QImage canvas(buffer, side, side, side * 4, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&canvas);
        if (!painter.isActive())
            return {LogoFill::Mark, {}};
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, side, side), bitmap);
    }
    const uchar *pixels = buffer;
    if (opaque(pixels, 0, 0) && opaque(pixels, 31, 0) && opaque(pixels, 0, 31) && opaque(pixels, 31, 31))
        return {LogoFill::Square, {}};
    int count = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            count += opaque(pixels, x, y) ? 1 : 0;
    const bool edgesOpaque =
        opaque(pixels, 16, 1) && opaque(pixels, 16, 30) && opaque(pixels, 1, 16) && opaque(pixels, 30, 16);
    if (edgesOpaque && double(count) / (side * side) > 0.6) {
        const QList<int> samples{side * 8 + 8, side * 8 + 23, side * 23 + 8, side * 23 + 23};
        const QColor color = QColor::fromRgbF(float(averageChannel(0, samples, pixels)),
                                              float(averageChannel(1, samples, pixels)),
                                              float(averageChannel(2, samples, pixels)), 1.0f);
        return {LogoFill::Round, color.toRgb()};
    }
    return {LogoFill::Mark, {}};
}

// ---- fetching

namespace {
// Keeps no cookies: neither sends nor stores any.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};
} // namespace

ImageFetcher::ImageFetcher(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // No token or cookie ever rides along, so a redirect to another host (a
    // CDN, a favicon service) is followed like a browser would; only a step
    // down from https to http is refused.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network->setCookieJar(new NoCookies(m_network));
    m_network->setCache(nullptr);
    m_network->setTransferTimeout(timeoutMs);
}

ImageFetcher *ImageFetcher::shared()
{
    static QPointer<ImageFetcher> instance;
    if (!instance)
        instance = new ImageFetcher(qApp);
    return instance;
}

bool ImageFetcher::isLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<LoadedLogo> ImageFetcher::cached(const QUrl &url) const
{
    const auto it = m_logos.constFind(url);
    if (it == m_logos.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QImage>> ImageFetcher::fetchImage(QUrl url, CancelToken cancel)
{
    if (!isLoadable(url) || cancel.isCancelled())
        co_return std::nullopt;
    QPointer<ImageFetcher> self(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QPointer<QNetworkReply> reply = m_network->get(request);
    cancel.bind(reply);
    bool overCap = false;
    Waker waker;
    QObject::connect(reply, &QNetworkReply::finished, &waker, [&waker] { waker.wake(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&overCap, r = reply.data()](qint64 received, qint64) {
        if (received > maxBytes && !overCap) {
            overCap = true;
            r->abort();
        }
    });
    if (!reply->isFinished())
        co_await waker.wait();
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    if (!self || cancel.isCancelled() || overCap || reply->error() != QNetworkReply::NoError) {
        // An HTTP error status still has a body worth decoding; a transport
        // failure does not.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!self || cancel.isCancelled() || overCap || status == 0)
            co_return std::nullopt;
    }
    const QByteArray bytes = reply->readAll();
    if (bytes.size() > maxBytes)
        co_return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        co_return std::nullopt;
    co_return image;
}

QCoro::Task<std::optional<LoadedLogo>> ImageFetcher::loadLogo(QUrl url, CancelToken cancel)
{
    if (!isLoadable(url))
        co_return std::nullopt;
    if (auto hit = cached(url))
        co_return hit;
    QPointer<ImageFetcher> self(this);
    const std::optional<QImage> image = co_await fetchImage(url, cancel);
    if (!self || !image)
        co_return std::nullopt;
    LoadedLogo logo{*image, classifyFill(*image)};
    m_logos.insert(url, logo);
    co_return logo;
}

// ---- painting helpers

namespace {
QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QRectF fitted(const QSizeF &size, const QRectF &into, Qt::AspectRatioMode mode)
{
    if (size.isEmpty())
        return into;
    const QSizeF scaled = size.scaled(into.size(), mode);
    return QRectF(into.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

double devicePixelRatio(const QQuickItem *item)
{
    return item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
}
} // namespace

// ---- LogoTile

LogoTile::LogoTile(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_fetcher(nullptr)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

LogoTile::~LogoTile()
{
    m_cancel.cancel();
}

void LogoTile::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
    if (isComponentComplete())
        restart();
}

void LogoTile::setBundled(const QString &bundled)
{
    if (bundled == m_bundled)
        return;
    m_bundled = bundled;
    emit bundledChanged();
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

void LogoTile::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void LogoTile::restart()
{
    // A newer address replaces the run of the older one; its result, whenever
    // it comes, is dropped.
    m_cancel.cancel();
    m_cancel = CancelToken();
    const quint64 generation = ++m_generation;
    setLoading(true);
    run(m_url, generation, m_cancel);
}

QCoro::Task<> LogoTile::run(QUrl url, quint64 generation, CancelToken cancel)
{
    QPointer<LogoTile> self(this);
    ImageFetcher *fetcher = m_fetcher ? m_fetcher.data() : ImageFetcher::shared();
    std::optional<LoadedLogo> logo = co_await fetcher->loadLogo(url, cancel);
    if (!self || generation != self->m_generation)
        co_return;
    self->m_logo = std::move(logo);
    self->setLoading(false);
    emit self->logoChanged();
    self->update();
}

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
    const QRectF inset = rect.adjusted(rect.width() * margin, rect.height() * margin, -rect.width() * margin,
                                       -rect.height() * margin);
    if (!m_bundled.isEmpty()) {
        const QImage image =
            renderSvg(assetResourcePath(m_bundled), (inset.size() * dpr).toSize(), resolveColor(ColorToken::Ink, Appearance::Light));
        if (!image.isNull())
            painter->drawImage(inset, image);
    } else if (m_logo) {
        const QImage &image = m_logo->image;
        switch (m_logo->fill.kind) {
        case LogoFill::Square:
            painter->drawImage(fitted(image.size(), rect, Qt::KeepAspectRatioByExpanding), image);
            break;
        case LogoFill::Round:
            painter->fillRect(rect, m_logo->fill.color);
            painter->drawImage(fitted(image.size(), rect, Qt::KeepAspectRatio), image);
            break;
        case LogoFill::Mark:
            painter->drawImage(fitted(image.size(), inset, Qt::KeepAspectRatio), image);
            break;
        }
    }
    painter->restore();
    QPen pen(hairline, 1);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

// ---- RemoteImage

RemoteImage::RemoteImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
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

void RemoteImage::restart()
{
    m_cancel.cancel();
    m_cancel = CancelToken();
    const bool wasReady = ready();
    m_image = QImage();
    if (wasReady)
        emit readyChanged();
    update();
    run(m_source, ++m_generation, m_cancel);
}

QCoro::Task<> RemoteImage::run(QUrl url, quint64 generation, CancelToken cancel)
{
    if (!ImageFetcher::isLoadable(url))
        co_return;
    QPointer<RemoteImage> self(this);
    ImageFetcher *fetcher = m_fetcher ? m_fetcher.data() : ImageFetcher::shared();
    std::optional<QImage> image = co_await fetcher->fetchImage(url, cancel);
    if (!self || generation != self->m_generation || !image)
        co_return;
    self->m_image = *image;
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
    const double radius = m_radius < 0 ? qMin(rect.width(), rect.height()) / 2 : m_radius;
    painter->setClipPath(roundedPath(rect, radius));
    painter->drawImage(fitted(m_image.size(), rect, Qt::KeepAspectRatioByExpanding), m_image);
}

} // namespace talvo
