#pragma once

#include "canceltoken.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace talvo {

// How a tile draws a logo.
struct LogoFill {
    enum Kind { Square, Round, Mark };
    Kind kind = Mark;
    QColor color; // the tile's colour, for Round only
    bool operator==(const LogoFill &) const = default;
};

struct LoadedLogo {
    QImage image;
    LogoFill fill;
};

// Classification of a logo from a 32 x 32 rendering of it (stretched, RGBA,
// premultiplied; a pixel is opaque when its alpha is above 200):
//   all four corners opaque                              -> Square
//   the four edge middles opaque and > 60 % opaque pixels -> Round, in the
//     colour averaged over (8,8), (23,8), (8,23), (23,23)
//   anything else                                        -> Mark
LogoFill classifyFill(const QImage &bitmap);
// The mean of one channel (0 red, 1 green, 2 blue) over the sample pixel
// indices of a 32 x 32 RGBA buffer, from 0 to 1, as stored (premultiplied).
double averageChannel(int channel, const QList<int> &samples, const uchar *pixels);

// Fetches logos and photos from http and https addresses only: a plain GET with
// no token and no cookies, redirects followed unless they go from https to
// http, a transfer timeout and a size cap. Logos are decoded, classified and kept for the life
// of the loader; a failure is not kept, so the next load tries again.
class ImageFetcher : public QObject {
    Q_OBJECT
public:
    explicit ImageFetcher(QObject *parent = nullptr);
    // The process-wide fetcher that tiles and avatars use.
    static ImageFetcher *shared();

    // The decoded image at `url`, or nullopt (not http/https, transport error,
    // cancelled, over the cap, not an image). The status code is not looked
    // at: whatever body arrives is decoded.
    QCoro::Task<std::optional<QImage>> fetchImage(QUrl url, CancelToken cancel = {});
    // A logo: from the cache when there, else fetched, classified and cached.
    QCoro::Task<std::optional<LoadedLogo>> loadLogo(QUrl url, CancelToken cancel = {});
    std::optional<LoadedLogo> cached(const QUrl &url) const;

    static bool isLoadable(const QUrl &url);
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;
    static constexpr int timeoutMs = 30000;

private:
    QNetworkAccessManager *m_network;
    QHash<QUrl, LoadedLogo> m_logos;
};

// A logo in a rounded square tile (see classifyFill for how it is drawn). A
// built-in asset named by `bundled` is shown instead of any remote logo.
class LogoTile : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString bundled READ bundled WRITE setBundled NOTIFY bundledChanged)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)
    // "", "square", "round" or "mark": how the loaded logo is drawn.
    Q_PROPERTY(QString fill READ fillName NOTIFY logoChanged)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY logoChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit LogoTile(QQuickItem *parent = nullptr);
    ~LogoTile() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    QString bundled() const { return m_bundled; }
    void setBundled(const QString &bundled);
    double size() const { return m_size; }
    void setSize(double size);
    QString fillName() const;
    QColor fillColor() const { return m_logo ? m_logo->fill.color : QColor(); }
    bool loading() const { return m_loading; }

    // Tests may give a fetcher of their own; the shared one by default.
    void setFetcher(ImageFetcher *fetcher) { m_fetcher = fetcher; }

    void paint(QPainter *painter) override;

    // Share of the side kept free around a built-in asset or a mark.
    static constexpr double margin = 0.18;
    static constexpr double cornerRadius = 12;

signals:
    void urlChanged();
    void bundledChanged();
    void sizeChanged();
    void logoChanged();
    void loadingChanged();

protected:
    void componentComplete() override;

private:
    void restart();
    QCoro::Task<> run(QUrl url, quint64 generation, CancelToken cancel);
    void setLoading(bool loading);

    QUrl m_url;
    QString m_bundled;
    double m_size = 44;
    std::optional<LoadedLogo> m_logo;
    bool m_loading = false;
    quint64 m_generation = 0;
    CancelToken m_cancel;
    QPointer<ImageFetcher> m_fetcher;
};

// A remote photo (http/https only) drawn to fill its item, keeping its aspect
// ratio, clipped to a rounded rectangle (`radius` -1: a circle). Draws nothing
// while loading or when loading fails; a failed address is not retried until
// `source` changes.
class RemoteImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    explicit RemoteImage(QQuickItem *parent = nullptr);
    ~RemoteImage() override;
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    bool ready() const { return !m_image.isNull(); }
    void setFetcher(ImageFetcher *fetcher) { m_fetcher = fetcher; }
    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void radiusChanged();
    void readyChanged();

protected:
    void componentComplete() override;

private:
    void restart();
    QCoro::Task<> run(QUrl url, quint64 generation, CancelToken cancel);

    QUrl m_source;
    double m_radius = -1;
    QImage m_image;
    quint64 m_generation = 0;
    CancelToken m_cancel;
    QPointer<ImageFetcher> m_fetcher;
};

} // namespace talvo
