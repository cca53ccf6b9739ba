#include "imageloader.h"

#include "apiclient.h"
#include "exchange.h"
#include "waker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

namespace talvo {

// ---- formats and headers

ImageFormat sniffImageFormat(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return ImageFormat::Png;
    if (bytes.startsWith(QByteArrayLiteral("\xff\xd8\xff")))
        return ImageFormat::Jpeg;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return ImageFormat::Gif;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return ImageFormat::WebP;
    return ImageFormat::Unknown;
}

namespace {

const char *pluginName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Gif:
        return "gif";
    case ImageFormat::WebP:
        return "webp";
    case ImageFormat::Unknown:
        break;
    }
    return nullptr;
}

// A whole number of seconds as the headers write it (optionally quoted),
// at most a year; nullopt otherwise.
std::optional<qint64> seconds(QByteArray text)
{
    constexpr qint64 year = 365LL * 24 * 3600;
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return text.size() > 12 ? year : std::min(text.toLongLong(), year);
}

qint64 monotonicNowMs()
{
    return QDeadlineTimer::current().deadline();
}

// The size that covers `box` keeping `size`'s proportions, never larger than
// `size` itself.
QSize coverSize(const QSize &size, const QSize &box)
{
    if (box.isEmpty() || size.isEmpty())
        return size;
    const double factor = std::max(double(box.width()) / size.width(), double(box.height()) / size.height());
    if (factor >= 1.0)
        return size;
    return QSize(std::max(1, int(std::lround(size.width() * factor))),
                 std::max(1, int(std::lround(size.height() * factor))));
}

} // namespace

CacheLifetime cacheLifetime(const QByteArray &cacheControl, const QByteArray &age)
{
    std::optional<qint64> maxAge;
    bool invalid = false;
    for (const QByteArray &part : cacheControl.split(',')) {
        const QByteArray directive = part.trimmed();
        const qsizetype equals = directive.indexOf('=');
        const QByteArray name = (equals < 0 ? directive : directive.left(equals)).trimmed().toLower();
        if (name == "no-store" || name == "no-cache")
            return {CacheLifetime::None, 0};
        if (name == "max-age") {
            const auto value = equals < 0 ? std::nullopt : seconds(directive.mid(equals + 1));
            if (!value)
                invalid = true;
            else
                maxAge = maxAge ? std::min(*maxAge, *value) : *value;
        }
    }
    if (invalid)
        return {CacheLifetime::None, 0};
    if (!maxAge)
        return {};
    const qint64 used = seconds(age).value_or(0);
    const qint64 left = *maxAge - used;
    if (left <= 0)
        return {CacheLifetime::None, 0};
    return {CacheLifetime::Seconds, left};
}

std::optional<DecodedImage> decodeImage(const QByteArray &bytes, const ImageOptions &options)
{
    const char *format = pluginName(sniffImageFormat(bytes));
    if (!format || bytes.size() > ImageLoader::maxBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the plugin of the sniffed format reads the bytes: no other
    // installed plugin (SVG, TIFF, TGA, ...) ever sees them.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The size the header declares decides before any pixel is decoded.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty() ||
        qint64(declared.width()) * qint64(declared.height()) > ImageLoader::maxPixels)
        return std::nullopt;
    const QSize target = coverSize(declared, options.box);
    // A JPEG can be decoded at a fraction of its size directly; a picture
    // that is inspected is decoded whole.
    if (!options.inspect && target != declared && sniffImageFormat(bytes) == ImageFormat::Jpeg &&
        reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(target);
    QImage image;
    if (!reader.read(&image) || image.isNull() ||
        qint64(image.width()) * qint64(image.height()) > ImageLoader::maxPixels)
        return std::nullopt;
    DecodedImage decoded;
    if (options.inspect)
        decoded.note = options.inspect(image);
    const QSize shown = coverSize(image.size(), options.box);
    if (shown != image.size())
        image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    decoded.image =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return decoded;
}

// ---- the cache

ImageCache::ImageCache(int maxCount, qint64 maxBytes) : m_maxCount(maxCount), m_maxBytes(maxBytes) {}

std::optional<DecodedImage> ImageCache::find(const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return std::nullopt;
    const auto entry = *it;
    if (entry->expiresAtMs && monotonicNowMs() >= *entry->expiresAtMs) {
        erase(entry);
        return std::nullopt;
    }
    m_entries.splice(m_entries.begin(), m_entries, entry);
    return entry->image;
}

void ImageCache::insert(const QString &key, const DecodedImage &image, std::optional<qint64> expiresAtMs)
{
    const auto old = m_index.constFind(key);
    if (old != m_index.constEnd())
        erase(*old);
    const qint64 size = image.image.sizeInBytes();
    if (size > m_maxBytes || m_maxCount <= 0)
        return;
    while (!m_entries.empty() && (count() >= m_maxCount || m_bytes + size > m_maxBytes))
        erase(std::prev(m_entries.end()));
    m_entries.push_front(Entry{key, image, expiresAtMs, size});
    m_index.insert(key, m_entries.begin());
    m_bytes += size;
}

void ImageCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_bytes = 0;
}

void ImageCache::erase(std::list<Entry>::iterator it)
{
    m_bytes -= it->bytes;
    m_index.remove(it->key);
    m_entries.erase(it);
}

// ---- the loader

// One fetch and decode that any number of loads of the same picture wait for.
class ImageLoader::Flight {
public:
    std::optional<Result> result;
    QList<Waker *> waiters;
    CancelToken cancel; // ends the fetch once nobody waits any more
};

ImageLoader::ImageLoader(QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_pool(new QThreadPool(this)),
      // Logos and photos are small once scaled (a 44-point tile at twice the
      // pixels is 30 KiB); chat pictures are larger and more numerous.
      m_pictures(500, qint64(32) * 1024 * 1024),
      m_media(200, qint64(64) * 1024 * 1024)
{
    // No token or cookie ever rides along, so a redirect to another host (a
    // CDN, a favicon service) is followed like a browser would; only a step
    // down from https to http is refused.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network->setCookieJar(new NoCookieJar(m_network));
    m_network->setCache(nullptr);
    m_network->setTransferTimeout(timeoutMs);
    // At most two pictures are decoded at once, so at most two full-size
    // pictures are in memory at any time.
    m_pool->setMaxThreadCount(decodeThreads);
}

ImageLoader::~ImageLoader()
{
    for (const auto &flight : std::as_const(m_flights))
        flight->cancel.cancel();
    m_pool->waitForDone();
}

ImageLoader *ImageLoader::shared()
{
    static QPointer<ImageLoader> instance;
    if (!instance)
        instance = new ImageLoader(qApp);
    return instance;
}

bool ImageLoader::isLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {
QString cacheKey(const QString &address, const ImageOptions &options)
{
    return address + QStringLiteral(" @%1x%2 ").arg(options.box.width()).arg(options.box.height()) + options.tag;
}
} // namespace

QCoro::Task<ImageLoader::Result> ImageLoader::load(QUrl url, ImageOptions options, CancelToken cancel)
{
    if (!isLoadable(url))
        co_return Result{};
    const QString key = cacheKey(QStringLiteral("plain ") + url.toString(QUrl::FullyEncoded), options);
    co_return co_await obtain(key, url, nullptr, QString(), std::move(options), std::move(cancel));
}

QCoro::Task<ImageLoader::Result> ImageLoader::loadFromService(APIClient *api, QString path, ImageOptions options,
                                                              CancelToken cancel)
{
    if (!api || path.isEmpty())
        co_return Result{};
    const auto address = api->url(path);
    if (!address)
        co_return Result{};
    watchSignOut(api);
    const QString key = cacheKey(QStringLiteral("service ") + address->toString(QUrl::FullyEncoded), options);
    co_return co_await obtain(key, QUrl(), QPointer<APIClient>(api), std::move(path), std::move(options),
                              std::move(cancel));
}

void ImageLoader::watchSignOut(APIClient *api)
{
    // Pictures fetched with one session's authentication do not outlive it.
    connect(api, &APIClient::hasTokenChanged, this, &ImageLoader::forgetMediaOnSignOut, Qt::UniqueConnection);
}

void ImageLoader::forgetMediaOnSignOut()
{
    const auto *api = qobject_cast<const APIClient *>(sender());
    if (api && !api->hasToken())
        m_media.clear();
}

QCoro::Task<ImageLoader::Result> ImageLoader::obtain(QString key, QUrl url, QPointer<APIClient> api, QString path,
                                                     ImageOptions options, CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return Result{};
    ImageCache &cache = options.media ? m_media : m_pictures;
    const auto hit = cache.find(key);
    if (hit)
        co_return Result{Outcome::Loaded, *hit};
    std::shared_ptr<Flight> flight = m_flights.value(key);
    if (!flight) {
        flight = std::make_shared<Flight>();
        m_flights.insert(key, flight);
        fly(key, flight, url, api, path, options);
    }
    // co_return of an lvalue moves from it (QCoro 0.8): every waiter returns
    // its own copy of the shared result.
    if (flight->result) {
        Result shared = *flight->result;
        co_return shared;
    }

    QPointer<ImageLoader> self(this);
    Waker waker;
    flight->waiters.append(&waker);
    // A cancelled load stops waiting at once. The fetch goes on while others
    // wait for it, and ends when nobody does; not before the next turn of the
    // event loop, so that a load started again at once (a row made again, a
    // property set twice) takes it over.
    cancel.onCancel(&waker, [&waker, flight, self, key] {
        flight->waiters.removeOne(&waker);
        waker.wake();
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [flight, self, key] {
                if (!flight->waiters.isEmpty() || flight->result)
                    return;
                if (self->m_flights.value(key) == flight)
                    self->m_flights.remove(key);
                flight->cancel.cancel();
            },
            Qt::QueuedConnection);
    });
    co_await waker.wait();
    flight->waiters.removeOne(&waker);
    if (flight->result && !cancel.isCancelled()) {
        Result shared = *flight->result;
        co_return shared;
    }
    co_return Result{};
}

QCoro::Task<> ImageLoader::fly(QString key, std::shared_ptr<Flight> flight, QUrl url, QPointer<APIClient> api,
                               QString path, ImageOptions options)
{
    QPointer<ImageLoader> self(this);
    ++m_fetches;
    Fetched fetched;
    if (!path.isEmpty())
        fetched = co_await fetchFromService(api, path, flight->cancel);
    else
        fetched = co_await fetchPlain(url, flight->cancel);
    Result result;
    if (self && fetched.ok && !flight->cancel.isCancelled()) {
        std::optional<DecodedImage> decoded = co_await decodeOnWorker(self->m_pool, fetched.body, options);
        if (decoded)
            result = Result{Outcome::Loaded, *decoded};
        else
            result.outcome = Outcome::NotAnImage;
    }
    if (self && !flight->cancel.isCancelled()) {
        if (self->m_flights.value(key) == flight)
            self->m_flights.remove(key);
        if (result.loaded()) {
            if (!options.media || fetched.lifetime.kind == CacheLifetime::Unlimited)
                (options.media ? self->m_media : self->m_pictures).insert(key, result.image);
            else if (fetched.lifetime.kind == CacheLifetime::Seconds)
                self->m_media.insert(key, result.image, monotonicNowMs() + fetched.lifetime.seconds * 1000);
        }
    }
    if (flight->cancel.isCancelled())
        result = Result{};
    flight->result = result;
    const QList<Waker *> waiters = flight->waiters;
    for (Waker *waiter : waiters)
        waiter->wake();
}

QCoro::Task<ImageLoader::Fetched> ImageLoader::fetchPlain(QUrl url, CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return Fetched{};
    PreparedRequest request{"GET", QNetworkRequest(url), std::nullopt};
    request.abortOnlyOnceAnswered = true;
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const std::unique_ptr<Exchange> reply = Exchange::open(m_network, std::move(request), cancel);
    try {
        // An HTTP error status still has a body worth looking at; a transport
        // failure does not.
        co_await reply->headOfAnyStatus();
        QByteArray body = co_await reply->readAll(maxBytes);
        co_return Fetched{true, std::move(body), cacheLifetime(reply->header("cache-control"), reply->header("age"))};
    } catch (const Failure &) {
        // A transport failure, a body over the cap, a cancellation: no picture.
    }
    co_return Fetched{};
}

QCoro::Task<ImageLoader::Fetched> ImageLoader::fetchFromService(QPointer<APIClient> api, QString path,
                                                                CancelToken cancel)
{
    if (!api || cancel.isCancelled())
        co_return Fetched{};
    try {
        const APIClient::Fetched reply = co_await api->fetchDataWithLifetime(path, cancel);
        co_return Fetched{true, reply.body, cacheLifetime(reply.cacheControl, reply.age)};
    } catch (...) {
        // An error status, a transport failure, a cancellation: no picture.
    }
    co_return Fetched{};
}

QCoro::Task<std::optional<DecodedImage>> ImageLoader::decodeOnWorker(QThreadPool *pool, QByteArray bytes,
                                                                     ImageOptions options)
{
    auto promise = std::make_shared<QPromise<std::optional<DecodedImage>>>();
    QFuture<std::optional<DecodedImage>> future = promise->future();
    promise->start();
    pool->start([promise, bytes = std::move(bytes), options = std::move(options)] {
        promise->addResult(decodeImage(bytes, options));
        promise->finish();
    });
    co_return co_await future;
}

} // namespace talvo
