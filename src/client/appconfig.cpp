/*
 * Builds the app's configuration from a JSON resource compiled into the program. current() passes
 * buildInfo() through fromInfo() on its first call and hands out that same object afterwards. Each
 * value is checked by itself, so a bad one falls back without spoiling the others.
 */
#include "appconfig.h"

#include "talvo_build.h"
#include "text.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>

// The information file is a resource of this static library; it must be
// registered by hand before the first read.
static void initBuildInfoResource()
{
    // The macro declares the resource's initializer itself, so it must stay outside every
    // namespace: inside talvo it would name a function that doesn't exist and linking would fail.
    Q_INIT_RESOURCE(talvo_info);
}

namespace talvo {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    return address.isLoopback();
}

std::optional<QString> textValue(const QJsonObject &info, const char *key)
{
    const QJsonValue v = info.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace

std::optional<QUrl> AppConfig::usableOrigin(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    // A text without a scheme counts as relative, so a bare host name is refused.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    return std::nullopt;
}

QUrl AppConfig::defaultOrigin()
{
    return QUrl(QStringLiteral(TALVO_DEFAULT_ORIGIN), QUrl::StrictMode);
}

AppConfig AppConfig::fromInfo(const QJsonObject &info)
{
    AppConfig config;
    const auto origin = textValue(info, "TalvoAPIOrigin");
    // A missing key, a value that is no text and an origin that usableOrigin() refuses all end at
    // the default.
    config.apiOrigin = (origin ? usableOrigin(*origin) : std::nullopt).value_or(defaultOrigin());
    if (const auto id = textValue(info, "TalvoGoogleIOSClientID")) {
        const QString trimmed = text::trimmedSpacesAndTabs(*id);
        // A blank value such as " \t" leaves the ID absent, so an ID that is set is never empty.
        if (!trimmed.isEmpty())
            config.googleClientID = trimmed;
    }
    config.version = textValue(info, "TalvoVersion").value_or(QString());
    config.buildNumber = textValue(info, "TalvoBuildNumber").value_or(QString());
    return config;
}

AppConfig AppConfig::fromInfo(const QVariantMap &info)
{
    return fromInfo(QJsonObject::fromVariantMap(info));
}

QJsonObject AppConfig::buildInfo()
{
    initBuildInfoResource();
    QFile file(QStringLiteral(":/talvo/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Broken JSON gives a null document and so an empty object, from which fromInfo() makes the
    // default origin, no client ID and empty version texts.
    return doc.isObject() ? doc.object() : QJsonObject();
}

const AppConfig &AppConfig::current()
{
    static const AppConfig config = fromInfo(buildInfo());
    return config;
}

} // namespace talvo
