#include "iconprovider.h"

#include "talvoicon.h"

#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace talvo {

QImage renderSvg(const QString &resourcePath, QSize pixelSize, const QColor &color)
{
    if (resourcePath.isEmpty())
        return {};
    QSvgRenderer renderer(resourcePath);
    if (!renderer.isValid())
        return {};
    if (!pixelSize.isValid() || pixelSize.isEmpty())
        pixelSize = QSize(24, 24);
    // Each side is capped on its own, so 8000 x 100 becomes 4096 x 100; the artwork keeps its
    // proportions because it is fitted below.
    pixelSize = pixelSize.boundedTo(QSize(4096, 4096));
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSizeF natural = renderer.viewBoxF().size();
    if (natural.isEmpty())
        natural = QSizeF(renderer.defaultSize());
    if (natural.isEmpty())
        natural = QSizeF(pixelSize);
    // A 48 x 24 view box in a 24 x 24 image becomes 24 x 12, drawn 6 pixels down.
    const QSizeF fitted = natural.scaled(QSizeF(pixelSize), Qt::KeepAspectRatio);
    const QRectF target(QPointF((pixelSize.width() - fitted.width()) / 2, (pixelSize.height() - fitted.height()) / 2),
                        fitted);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, target);
    if (color.isValid()) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so this must follow the
        // render; untouched pixels stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    painter.end();
    return image;
}

IconImageProvider::IconImageProvider(Kind kind) : QQuickImageProvider(QQuickImageProvider::Image), m_kind(kind) {}

QString IconImageProvider::resourceFor(Kind kind, const QString &id, QColor *color)
{
    const qsizetype q = id.indexOf(u'?');
    const QString name = QUrl::fromPercentEncoding(id.left(q < 0 ? id.size() : q).toUtf8());
    const QUrlQuery query(q < 0 ? QString() : id.mid(q + 1));
    if (color) {
        // A missing, empty or unreadable colour ends up invalid, which renderSvg takes as no tint.
        const QString c = query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded);
        *color = c.isEmpty() ? QColor() : QColor::fromString(c);
    }
    if (kind == Kind::Asset)
        return assetResourcePath(name);
    // Icons go through the raw values, while an asset name is looked up directly.
    const auto icon = TalvoIcon::fromRawValue(name);
    if (!icon)
        return {};
    const bool filled = query.queryItemValue(QStringLiteral("filled")) == QLatin1String("1");
    return assetResourcePath(icon->assetName(filled));
}

QImage IconImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QColor color;
    const QString path = resourceFor(m_kind, id, &color);
    QSize pixels = requestedSize;
    // With only one side given the other copies it: 32 x 0 becomes 32 x 32. With neither,
    // renderSvg picks its default.
    if (pixels.width() <= 0 && pixels.height() > 0)
        pixels.setWidth(pixels.height());
    if (pixels.height() <= 0 && pixels.width() > 0)
        pixels.setHeight(pixels.width());
    QImage image = renderSvg(path, pixels, color);
    if (image.isNull()) {
        // A name without an asset draws nothing.
        image =
            QImage(pixels.isValid() && !pixels.isEmpty() ? pixels : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size)
        *size = image.size();
    return image;
}

void installIconProviders(QQmlEngine *engine)
{
    if (!engine)
        return;
    // The engine takes ownership of the provider. The check makes repeated calls harmless.
    if (!engine->imageProvider(QStringLiteral("talvoicon")))
        engine->addImageProvider(QStringLiteral("talvoicon"), new IconImageProvider(IconImageProvider::Kind::Icon));
    if (!engine->imageProvider(QStringLiteral("talvoasset")))
        engine->addImageProvider(QStringLiteral("talvoasset"), new IconImageProvider(IconImageProvider::Kind::Asset));
}

TalvoIcons::TalvoIcons(QObject *parent) : QObject(parent) {}

bool TalvoIcons::isIcon(const QString &raw) const
{
    return TalvoIcon::fromRawValue(raw).has_value();
}

bool TalvoIcons::isLineOnly(const QString &raw) const
{
    const auto icon = TalvoIcon::fromRawValue(raw);
    return icon && icon->isLineOnly();
}

QString TalvoIcons::assetName(const QString &raw, bool filled) const
{
    const auto icon = TalvoIcon::fromRawValue(raw);
    return icon ? icon->assetName(filled) : QString();
}

namespace {
QString colorText(const QColor &color)
{
    // Opaque red gives #ff0000, half-transparent red #80ff0000; an invalid colour gives empty
    // text, which resourceFor reads back as no tint.
    return color.isValid() ? color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb) : QString();
}
} // namespace

QUrl TalvoIcons::source(const QString &raw, const QColor &color, bool filled) const
{
    if (!isIcon(raw))
        return {};
    QUrl url(QStringLiteral("image://talvoicon/") + raw);
    QUrlQuery query;
    // addQueryItem expects encoded text, and a bare # would start the address's fragment.
    query.addQueryItem(QStringLiteral("color"), QString::fromLatin1(QUrl::toPercentEncoding(colorText(color))));
    query.addQueryItem(QStringLiteral("filled"), filled ? QStringLiteral("1") : QStringLiteral("0"));
    url.setQuery(query);
    return url;
}

QUrl TalvoIcons::assetSource(const QString &assetName, const QColor &color) const
{
    if (assetResourcePath(assetName).isEmpty())
        return {};
    QUrl url(QStringLiteral("image://talvoasset/") + assetName);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("color"), QString::fromLatin1(QUrl::toPercentEncoding(colorText(color))));
    url.setQuery(query);
    return url;
}

} // namespace talvo
