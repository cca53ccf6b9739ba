/*
 * Draws the demo pictures in code, so no image files are needed, and serves some of them over
 * HTTP. The constructor renders two landscapes and an avatar once and keeps them as PNG bytes in
 * m_images under fixed ids, which other areas ask for by id. Plugin logos are drawn at each
 * request from their slug. The routes registered here are public because pictures on the web are
 * fetched without the session, and a few slugs answer with something other than a plain logo.
 */
#include "areas.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QtEndian>
#include <cmath>

namespace talvo::dev {

static QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named, since a buffer has no file name whose ending would tell it.
    image.save(&buffer, "PNG");
    return bytes;
}

static quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        // char may be signed. Without the cast a byte of 0x80 or more would be extended with ones
        // and spoil the upper bits.
        crc ^= quint8(c);
        // One bit per round. 0u - (crc & 1u) is all ones when the low bit is set and zero
        // otherwise, so the constant is mixed in or left out without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header says 20000 x 20000 over the pixels of a 1 x 1 picture.
static QByteArray giantPng()
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::white);
    QByteArray bytes = pngOf(one);
    // Signature (8), IHDR length (4) and type (4), then width and height.
    qToBigEndian(quint32(20000), bytes.data() + 16);
    qToBigEndian(quint32(20000), bytes.data() + 20);
    // The checksum covers the chunk's type and its 13 data bytes, 4 + 13 = 17 from offset 12, and
    // is stored right behind them at 29. It must be computed after both sizes are written; with
    // the old one a decoder could reject the file as damaged before it considers the size.
    qToBigEndian(crc32(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

// A sky fading from `top` to `bottom` with a sun and a darker sea below.
static QImage landscape(int width, int height, QColor top, QColor bottom, QColor sun)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int horizon = height * 2 / 3;
    // The sun reaches below the horizon: at a height of 400 the horizon is at 266, the centre at
    // 234 and the radius 48, so it would end at 282. The test on y < horizon in the loop cuts it
    // off there.
    const double sunX = width * 0.62, sunY = horizon - height * 0.08, sunR = height * 0.12;
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const float f = float(t);
            QColor c = QColor::fromRgbF(top.redF() + (bottom.redF() - top.redF()) * f,
                                        top.greenF() + (bottom.greenF() - top.greenF()) * f,
                                        top.blueF() + (bottom.blueF() - top.blueF()) * f);
            if (std::hypot(x - sunX, y - sunY) < sunR && y < horizon)
                c = sun;
            // The fade goes on below the horizon and is darkened there. The sine moves the factor
            // between 150 and 190, which draws the waves.
            if (y >= horizon)
                c = c.darker(170 + int(20 * std::sin(x * 0.08 + y * 0.5)));
            image.setPixel(x, y, c.rgb());
        }
    }
    return image;
}

Pictures::Pictures(DevService &service) : QObject(&service)
{
    // LibraryArea asks for these two landscapes by id, so a renamed id has to change there as
    // well.
    m_images.insert(QStringLiteral("img-sunset"),
                    pngOf(landscape(640, 400, QColor(255, 140, 90), QColor(120, 60, 140), QColor(255, 230, 160))));
    m_images.insert(QStringLiteral("img-cabin"),
                    pngOf(landscape(480, 360, QColor(120, 180, 230), QColor(210, 235, 250), QColor(255, 255, 235))));
    QImage avatar(96, 96, QImage::Format_RGB32);
    avatar.fill(QColor(86, 120, 200));
    // The box just has to enclose the circle of radius 18 around (48, 40); it saves testing the
    // rest of the picture.
    for (int y = 20; y < 60; ++y)
        for (int x = 28; x < 68; ++x)
            if (std::hypot(x - 48, y - 40) < 18)
                avatar.setPixel(x, y, QColor(240, 214, 190).rgb());
    m_images.insert(QStringLiteral("avatar"), pngOf(avatar));

    // Pictures on the web, without the session: the avatar and plugin logos.
    service.publicRoute("GET", "/dev/avatar.png", [this](const test::RecordedRequest &) {
        return test::Reply::bytes(png(QStringLiteral("avatar")), "image/png");
    });
    // PluginsArea builds the addresses that end up here, as /dev/logos/ + id + ".png". Any slug
    // gets a logo, known or not, and the special ones below are answered whatever the options are;
    // it is the catalogue that lists them with --hostile alone.
    service.publicPrefix("GET", "/dev/logos/", [this, &service](const test::RecordedRequest &request) {
        QString slug = pathAfter(request, "/dev/logos/");
        if (!slug.endsWith(QLatin1String(".png")))
            return failure(404, QStringLiteral("No such logo."), QStringLiteral("not_found"));
        slug.chop(4);
        // Logos that fail the way logos on the web do (with --hostile).
        if (slug == QLatin1String("hostile-svg"))
            return test::Reply::bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                                      "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"#c33\"/></svg>",
                                      "image/png");
        if (slug == QLatin1String("hostile-giant"))
            return test::Reply::bytes(giantPng(), "image/png");
        if (slug == QLatin1String("hostile-gone"))
            return test::Reply::bytes("<html><body>Not found</body></html>", "text/html");
        // Leads to an ordinary logo through this same handler, so a client that follows redirects
        // ends up with a valid picture.
        if (slug == QLatin1String("hostile-moved"))
            return test::Reply::withStatus(302).header(
                "location", (service.origin().toString() + QStringLiteral("/dev/logos/notion.png")).toUtf8());
        if (slug == QLatin1String("hostile-slow"))
            return test::Reply::bytes(logo(slug), "image/png").delay(3000);
        return test::Reply::bytes(logo(slug), "image/png");
    });
}

QByteArray Pictures::logo(const QString &slug) const
{
    // The hash gives a slug the same colour in each run. Its first byte is spread over the hues: 0
    // gives 0, 128 gives 180 and 255 gives 359. The cast keeps the byte from being negative, which
    // is no valid hue.
    const QByteArray hash = QCryptographicHash::hash(slug.toUtf8(), QCryptographicHash::Sha256);
    const QColor colour = QColor::fromHsv(quint8(hash.at(0)) * 359 / 255, 150, 210);
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    for (int y = 20; y < 44; ++y)
        for (int x = 20; x < 44; ++x)
            image.setPixel(x, y, QColor(Qt::white).rgba());
    return pngOf(image);
}

} // namespace talvo::dev
