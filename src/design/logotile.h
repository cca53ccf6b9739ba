#pragma once

#include "canceltoken.h"
#include "imageloader.h"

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

// A logo at `url` for a tile whose side is `box` device pixels: fetched with
// the loader (once while it stays in its cache, however many tiles ask at
// once), decoded, classified from the full-size picture and scaled on a
// worker. nullopt for no address, a failed fetch, or bytes that are not a
// picture; a failure is not kept, so the next load tries again.
QCoro::Task<std::optional<LoadedLogo>> loadLogo(ImageLoader *loader, QUrl url, QSize box, CancelToken cancel = {});

// A logo in a rounded square tile (see classifyFill for how it is drawn). A
// built-in asset named by `bundled` is shown instead of any remote logo.
class LogoTile : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString bundled READ bundled WRITE setBundled NOTIFY bundledChanged)
    Q_PROPERTY(double size READ tileSize WRITE setSize NOTIFY sizeChanged)
    // "", "square", "round" or "mark": how the loaded logo is drawn.
    Q_PROPERTY(QString fill READ fillName NOTIFY logoChanged)
    Q_PROPERTY(QColor logoFillColor READ logoFillColor NOTIFY logoChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Neither a built-in asset nor a loaded logo: the tile shows its
    // placeholder (a plug on the surface colour; the colour alone while the
    // logo loads).
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY placeholderChanged)

public:
    explicit LogoTile(QQuickItem *parent = nullptr);
    ~LogoTile() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    QString bundled() const { return m_bundled; }
    void setBundled(const QString &bundled);
    double tileSize() const { return m_size; }
    void setSize(double size);
    QString fillName() const;
    QColor logoFillColor() const { return m_logo ? m_logo->fill.color : QColor(); }
    bool loading() const { return m_loading; }
    bool showsPlaceholder() const { return m_bundled.isEmpty() && !m_logo; }

    // Tests may give a loader of their own; the shared one by default.
    void setLoader(ImageLoader *loader) { m_loader = loader; }

    void paint(QPainter *painter) override;

    // Share of the side kept free around a built-in asset or a mark.
    static constexpr double margin = 0.18;
    static constexpr double cornerRadius = 12;
    // Share of the side the placeholder's glyph takes.
    static constexpr double placeholderGlyph = 0.45;

signals:
    void urlChanged();
    void bundledChanged();
    void sizeChanged();
    void logoChanged();
    void loadingChanged();
    void placeholderChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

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
    double m_loadedAtRatio = 0;
    CancelToken m_cancel;
    QPointer<ImageLoader> m_loader;
};

// A remote photo (http/https only) drawn to fill its item, keeping its aspect
// ratio, clipped to a rounded rectangle (`radius` -1: a circle). Draws nothing
// while loading or when loading fails; a failed address is not retried until
// `source` changes. Photos are kept at least `minimumSide` points a side, so
// that photos of one address shown at different sizes (the avatars) share one
// fetch and one copy.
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
    void setLoader(ImageLoader *loader) { m_loader = loader; }
    void paint(QPainter *painter) override;

    static constexpr double minimumSide = 128;

signals:
    void sourceChanged();
    void radiusChanged();
    void readyChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void restart();
    QCoro::Task<> run(QUrl url, quint64 generation, CancelToken cancel);

    QUrl m_source;
    double m_radius = -1;
    QImage m_image;
    quint64 m_generation = 0;
    double m_loadedAtRatio = 0;
    CancelToken m_cancel;
    QPointer<ImageLoader> m_loader;
};

} // namespace talvo

Q_DECLARE_METATYPE(talvo::LogoFill)
