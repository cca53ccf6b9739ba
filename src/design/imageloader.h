#pragma once

#include "canceltoken.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QThreadPool;

namespace talvo {

class APIClient;

// The image formats that pictures from outside may have, told from their
// first bytes (never from a name or a Content-Type).
enum class ImageFormat { Unknown, Png, Jpeg, Gif, WebP };
ImageFormat sniffImageFormat(const QByteArray &bytes);

// How long a reply may be kept in memory, from its Cache-Control and Age
// headers: not at all ("no-store", "no-cache", a max-age used up), for a
// number of seconds (max-age less Age), or with no limit of its own (no
// max-age given).
struct CacheLifetime {
    enum Kind { Unlimited, Seconds, None };
    Kind kind = Unlimited;
    qint64 seconds = 0;
    bool operator==(const CacheLifetime &) const = default;
};
CacheLifetime cacheLifetime(const QByteArray &cacheControl, const QByteArray &age);

// What to make of a picture's bytes.
struct ImageOptions {
    // The box the picture is shown in, in device pixels: it is scaled down to
    // cover the box (never up). Empty: kept at its own size.
    QSize box;
    // Chat media: kept in their own cache, for as long as the reply's
    // Cache-Control allows.
    bool media = false;
    // Runs on the worker with the full-size picture before it is scaled; what
    // it returns rides along with the picture. `tag` names it in the cache key.
    std::function<QVariant(const QImage &)> inspect;
    QString tag;
};

struct DecodedImage {
    QImage image;
    QVariant note; // what ImageOptions::inspect returned
};

// Decodes in the calling thread: nullopt for bytes that are not PNG, JPEG,
// WebP or GIF (even when another installed plugin could read them), whose
// header declares more than maxPixels or no size, or that do not decode.
std::optional<DecodedImage> decodeImage(const QByteArray &bytes, const ImageOptions &options);

// A least-recently-used cache of decoded pictures, bounded by count and by
// bytes; an entry may carry an expiry (milliseconds of the monotonic clock).
class ImageCache {
public:
    ImageCache(int maxCount, qint64 maxBytes);
    std::optional<DecodedImage> find(const QString &key);
    // A picture larger than the whole budget is not kept.
    void insert(const QString &key, const DecodedImage &image, std::optional<qint64> expiresAtMs = std::nullopt);
    void clear();
    int count() const { return int(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }
    int maxCount() const { return m_maxCount; }
    qint64 maxBytes() const { return m_maxBytes; }

private:
    struct Entry {
        QString key;
        DecodedImage image;
        std::optional<qint64> expiresAtMs;
        qint64 bytes = 0;
    };
    void erase(std::list<Entry>::iterator it);

    int m_maxCount;
    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
};

// Loads the pictures the app shows from outside: plugin logos, the avatar
// photo, chat images. Bytes come from an http/https address with a plain GET
// (no token, no cookie; redirects followed unless they step down from https
// to http) or from the service through its client. They are decoded and
// scaled on a worker thread, never on the main thread, and kept in bounded
// in-memory caches; nothing is ever written to disk. Loads of one picture
// that overlap share one fetch. Main thread only.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    explicit ImageLoader(QObject *parent = nullptr);
    ~ImageLoader() override;
    // The process-wide loader that tiles, avatars and chat images use.
    static ImageLoader *shared();

    enum class Outcome {
        Loaded, // the picture is in `image`
        NotAnImage, // bytes arrived, but no picture this app shows
        Failed, // no bytes: refused address, transport error, error reply, cancelled
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        DecodedImage image;
        bool loaded() const { return outcome == Outcome::Loaded; }
    };

    // A picture at an absolute http or https address. The reply's status is
    // not looked at: an error page that is a picture is that picture.
    QCoro::Task<Result> load(QUrl url, ImageOptions options, CancelToken cancel = {});
    // A picture at a path of the service, fetched through `api` with the
    // session's authentication (an error status fails).
    QCoro::Task<Result> loadFromService(APIClient *api, QString path, ImageOptions options, CancelToken cancel = {});

    static bool isLoadable(const QUrl &url);

    static constexpr qint64 maxBytes = qint64(16) * 1024 * 1024; // one reply body
    static constexpr qint64 maxPixels = 40'000'000; // as declared by the header
    static constexpr int timeoutMs = 30000;
    static constexpr int decodeThreads = 2;

    // Logos and photos; chat media.
    ImageCache &pictures() { return m_pictures; }
    ImageCache &media() { return m_media; }
    // Loads that fetched (for tests and measurements).
    int fetches() const { return m_fetches; }

private:
    struct Fetched {
        bool ok = false;
        QByteArray body;
        CacheLifetime lifetime;
    };
    class Flight;
    QCoro::Task<Result> obtain(QString key, QUrl url, QPointer<APIClient> api, QString path, ImageOptions options,
                               CancelToken cancel);
    QCoro::Task<> fly(QString key, std::shared_ptr<Flight> flight, QUrl url, QPointer<APIClient> api, QString path,
                      ImageOptions options);
    QCoro::Task<Fetched> fetchPlain(QUrl url, CancelToken cancel);
    static QCoro::Task<Fetched> fetchFromService(QPointer<APIClient> api, QString path, CancelToken cancel);
    static QCoro::Task<std::optional<DecodedImage>> decodeOnWorker(QThreadPool *pool, QByteArray bytes,
                                                                   ImageOptions options);
    void watchSignOut(APIClient *api);
    void forgetMediaOnSignOut();

    QNetworkAccessManager *m_network;
    QThreadPool *m_pool;
    ImageCache m_pictures;
    ImageCache m_media;
    QHash<QString, std::shared_ptr<Flight>> m_flights;
    int m_fetches = 0;
};

} // namespace talvo
