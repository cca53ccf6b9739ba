#include "chatimage.h"

#include "apiclient.h"
#include "logotile.h"
#include "urlbuild.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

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
constexpr qint64 failureMemoryMs = 60 * 1000;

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
    // Old entries go when the memory grows; it never holds more than a few
    // hundred addresses.
    if (failures.size() > 512) {
        const qint64 now = monotonicNowMs();
        failures.removeIf([now](const auto &entry) { return now - entry.value() >= failureMemoryMs; });
    }
    failures.insert(key, monotonicNowMs());
}

std::optional<QImage> decode(const QByteArray &bytes)
{
    QImage image;
    if (bytes.isEmpty() || bytes.size() > ImageFetcher::maxBytes || !image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    return image;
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
    // Without a client nothing loads: the placeholder stays.
    if (!m_api)
        return;
    ++m_loads;
    emit stateChanged();
    load(QPointer<ChatImage>(this), generation, m_attachment.value(QStringLiteral("data")).toMap(), m_api, m_cancel);
}

QCoro::Task<> ChatImage::load(QPointer<ChatImage> self, quint64 generation, QVariantMap data, QPointer<APIClient> api,
                              CancelToken token)
{
    std::optional<QImage> image;
    bool fetched = false;
    const auto imageId = stringAt(data, QStringLiteral("imageId"));
    const auto link = stringAt(data, QStringLiteral("url"));
    const QString key = imageId ? QStringLiteral("id:") + *imageId : QStringLiteral("url:") + link.value_or(QString());
    if (failedLately(key)) {
        if (self)
            self->finish(generation, false, std::nullopt);
        co_return;
    }
    try {
        if (imageId || (link && link->startsWith(QLatin1Char('/')))) {
            // The id travels as one encoded path segment, so it cannot walk
            // to another endpoint of the service.
            const QString path = imageId ? QString::fromLatin1(imagePath) + url::pathSegment(*imageId) : *link;
            if (api) {
                const QByteArray bytes = co_await api->fetchData(path, token);
                if (!self)
                    co_return;
                image = decode(bytes);
                fetched = true;
            }
        } else if (link) {
            const QUrl url(*link, QUrl::StrictMode);
            // Only http and https addresses load; a file: or qrc: address
            // counts as absent.
            if (url.isValid() && ImageFetcher::isLoadable(url)) {
                image = co_await ImageFetcher::shared()->fetchImage(url, token);
                if (!self)
                    co_return;
                // This fetcher answers nothing both for a failed transfer
                // and for bytes that are no image: either keeps what shows.
                fetched = image.has_value();
            }
        }
    } catch (...) {
        fetched = false;
    }
    if (!self || token.isCancelled())
        co_return;
    rememberOutcome(key, !image.has_value());
    self->finish(generation, fetched, image);
}

void ChatImage::finish(quint64 generation, bool fetched, std::optional<QImage> image)
{
    if (generation != m_generation)
        return;
    // Bytes that are no image replace the picture with nothing; a failed
    // load keeps whatever an earlier load brought.
    if (fetched)
        m_image = image.value_or(QImage());
    m_failed = !image.has_value();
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
