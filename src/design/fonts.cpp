#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

namespace talvo {

namespace {
int g_loaded = -1;
}

QString interFamily()
{
    return QStringLiteral("Inter");
}

QString monoFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}

QString emojiFamily()
{
    return QStringLiteral("Noto Color Emoji");
}

int loadFonts()
{
    if (g_loaded >= 0)
        return g_loaded;
    static const char *files[] = {
        ":/Talvo/Design/fonts/Inter-Regular.otf",  ":/Talvo/Design/fonts/Inter-Italic.otf",
        ":/Talvo/Design/fonts/Inter-Medium.otf",   ":/Talvo/Design/fonts/Inter-MediumItalic.otf",
        ":/Talvo/Design/fonts/DejaVuSansMono.ttf",
    };
    int loaded = 0;
    for (const char *file : files) {
        // A face stored as it is in the program's resources is read where it
        // lies, mapped with the program, rather than copied onto the heap.
        const QResource resource(QString::fromLatin1(file));
        const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())))
                           : QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id >= 0)
            ++loaded;
    }
    g_loaded = loaded;
    // Inter has no emoji: the colour emoji face draws them, ahead of any
    // other face the system would pick (often one in black and white).
    QFont::insertSubstitution(interFamily(), emojiFamily());
    if (qGuiApp) {
        QFont font(interFamily());
        font.setPixelSize(14);
        font.setHintingPreference(QFont::PreferNoHinting);
        QGuiApplication::setFont(font);
    }
    return loaded;
}

} // namespace talvo
