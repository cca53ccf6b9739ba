#include "chatimage.h"

#include "apiclient.h"
#include "imageloader.h"
#include "urlbuild.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <cmath>

namespace talvo {

namespace {

std::optional<QString> stringAt(const QVariantMap &data, const QString &key)
{
    const auto it = data.constFind(key);
    if (it == data.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Addresses whose picture failed lately, with when: a row that is made again
// (scrolled back into view, or after its list moved) does not fetch a failing
// picture again for a minute.
constexpr qint64 failureMemoryMs = qint64(60) * 1000;

QHash<QString, qint64> &recentFailures()
{
    static QHash<QString, qint64> failures;
    return failures;
}

qint64 monotonicNowMs()
{
    return QDeadlineTimer::current().deadline();
}

bool failedLately(const QString &key)
{
    auto &failures = recentFailures();
    const auto it = failures.constFind(key);
    if (it == failures.constEnd())
        return false;
    if (monotonicNowMs() - *it < failureMemoryMs)
        return true;
    failures.erase(it);
    return false;
}

void rememberOutcome(const QString &key, bool failed)
{
    auto &failures = recentFailures();
    if (!failed) {
        failures.remove(key);
        return;
    }
    // Old entries go when the memory grows; past its bound (a flood of
    // distinct failing addresses within a minute) it starts afresh.
    if (failures.size() > 512) {
        const qint64 now = monotonicNowMs();
        failures.removeIf([now](const auto &entry) { return now - entry.value() >= failureMemoryMs; });
        if (failures.size() > 2048)
            failures.clear();
    }
    failures.insert(key, monotonicNowMs());
}

} // namespace

ChatImage::ChatImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

ChatImage::~ChatImage()
{
    m_cancel.cancel();
}

void ChatImage::setAttachment(const QVariantMap &attachment)
{
    if (attachment == m_attachment)
        return;
    const bool newId = attachment.value(QStringLiteral("id")) != m_attachment.value(QStringLiteral("id"));
    m_attachment = attachment;
    emit attachmentChanged();
    if (newId && isComponentComplete())
        restart();
}

void ChatImage::setApi(APIClient *api)
{
    if (api == m_api)
        return;
    m_api = api;
    emit apiChanged();
    if (isComponentComplete())
        restart();
}

void ChatImage::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit cornerRadiusChanged();
    update();
}

void ChatImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    restart();
}

void ChatImage::restart()
{
    m_cancel.cancel();
    m_cancel = CancelToken();
    const quint64 generation = ++m_generation;
    m_waitingForSize = false;
    // Without a client nothing loads: the placeholder stays.
    if (!m_api)
        return;
    // The picture is scaled to the frame it fills: wait until there is one.
    if (width() <= 0 || height() <= 0) {
        m_waitingForSize = true;
        return;
    }
    const qreal dpr = devicePixelRatio();
    m_loadedAtRatio = dpr;
    ImageOptions options;
    options.box = QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    options.media = true;
    ++m_loads;
    emit stateChanged();
    load(QPointer<ChatImage>(this), generation, m_attachment.value(QStringLiteral("data")).toMap(), m_api, options,
         m_cancel);
}

void ChatImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // Moved to a screen of another pixel density: the picture again, at its
    // pixels there (a failed one is still not fetched again for a minute).
    if (change == ItemDevicePixelRatioHasChanged && isComponentComplete() && m_loads > 0 &&
        !qFuzzyCompare(devicePixelRatio(), m_loadedAtRatio))
        restart();
}

qreal ChatImage::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : qGuiApp->devicePixelRatio();
}

void ChatImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (m_waitingForSize && newGeometry.width() > 0 && newGeometry.height() > 0)
        restart();
}

QCoro::Task<> ChatImage::load(QPointer<ChatImage> self, quint64 generation, QVariantMap data, QPointer<APIClient> api,
                              ImageOptions options, CancelToken token)
{
    ImageLoader::Result result;
    const auto imageId = stringAt(data, QStringLiteral("imageId"));
    const auto link = stringAt(data, QStringLiteral("url"));
    const QString key = imageId ? QStringLiteral("id:") + *imageId : QStringLiteral("url:") + link.value_or(QString());
    if (failedLately(key)) {
        if (self)
            self->finish(generation, result);
        co_return;
    }
    ImageLoader *loader = self && self->m_loader ? self->m_loader.data() : ImageLoader::shared();
    if (imageId || (link && link->startsWith(QLatin1Char('/')))) {
        // The id travels as one encoded path segment, so it cannot walk
        // to another endpoint of the service.
        const QString path = imageId ? QString::fromLatin1(imagePath) + url::pathSegment(*imageId) : *link;
        if (api)
            result = co_await loader->loadFromService(api, path, options, token);
    } else if (link) {
        const QUrl url(*link, QUrl::StrictMode);
        // Only http and https addresses load; a file: or qrc: address
        // counts as absent.
        if (url.isValid() && ImageLoader::isLoadable(url))
            result = co_await loader->load(url, options, token);
    }
    if (!self || token.isCancelled())
        co_return;
    rememberOutcome(key, !result.loaded());
    self->finish(generation, result);
}

void ChatImage::finish(quint64 generation, const ImageLoader::Result &result)
{
    if (generation != m_generation)
        return;
    // Bytes that are no image replace the picture with nothing; a failed
    // load keeps whatever an earlier load brought.
    if (result.outcome != ImageLoader::Outcome::Failed)
        m_image = result.loaded() ? result.image.image : QImage();
    m_failed = !result.loaded();
    emit stateChanged();
    update();
}

void ChatImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    painter->setClipPath(clip);
    // Fill the frame keeping the picture's own proportions; the overflow is
    // cut off evenly on both sides.
    const QSizeF frame(width(), height());
    const QSizeF scaled = QSizeF(m_image.size()).scaled(frame, Qt::KeepAspectRatioByExpanding);
    const QRectF target((frame.width() - scaled.width()) / 2, (frame.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter->drawImage(target, m_image);
}

} // namespace talvo
