#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace talvo {

// The build configuration, read once from the information file that the build
// generates and compiles in. There are no preferences and no environment
// variables.
struct AppConfig {
    QUrl apiOrigin; // "TalvoAPIOrigin", else the built-in default
    std::optional<QString> googleClientID; // "TalvoGoogleIOSClientID", trimmed; absent when empty
    QString version; // "TalvoVersion"
    QString buildNumber; // "TalvoBuildNumber"

    // From an information dictionary; a key with a wrong type or an unusable
    // value falls back silently.
    static AppConfig fromInfo(const QJsonObject &info);
    static AppConfig fromInfo(const QVariantMap &info);
    // The configuration of this build: made on first use, then kept.
    static const AppConfig &current();
    // The compiled-in information file (empty when it cannot be read).
    static QJsonObject buildInfo();

    // The origin used when the information file has no usable one.
    static QUrl defaultOrigin();
    // Whether `text` is a usable service origin: an https URL with a host, or
    // an http URL whose host is a loopback address (the development service).
    // Any other http origin would carry the bearer token in the clear.
    static std::optional<QUrl> usableOrigin(const QString &text);

    bool operator==(const AppConfig &) const = default;
};

} // namespace talvo
