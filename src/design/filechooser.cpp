/*
 * Settles whether file dialogs go through the desktop portal, in two steps linked only by the
 * QT_QPA_PLATFORMTHEME environment variable. preferPortalTheme may set it early, judging by
 * environment variables and files alone. Later usesPortal reads it back and, if it names the
 * portal's theme, asks the session bus whether the service is there.
 */
#include "filechooser.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace talvo {

namespace {

const char *const portalTheme = "xdgdesktopportal";
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

} // namespace

FileChooser::FileChooser(QObject *parent) : QObject(parent) {}

bool FileChooser::portalInstalled()
{
    if (!qEnvironmentVariableIsEmpty("FLATPAK_ID"))
        return true;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString shared = qEnvironmentVariable("XDG_DATA_DIRS");
    if (shared.isEmpty())
        shared = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are dropped because an empty folder would make the lookup start at the root:
    // "/a::/b" adds just /a and /b after the home folder.
    const QStringList folders = QStringList{home} + shared.split(u':', Qt::SkipEmptyParts);
    const QString service = QStringLiteral("/dbus-1/services/") + portalService + QStringLiteral(".service");
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&service](const QString &folder) { return QFileInfo::exists(folder + service); });
}

void FileChooser::preferPortalTheme()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        return;
    // Matched as a prefix because Qt allows options after the platform name, separated by a colon.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return;
    // The portal's theme asks the portal for the colour scheme while the
    // application starts, on the session bus: not worth it where no portal
    // can answer.
    if (!portalInstalled())
        return;
    // Qt reads this while the QGuiApplication is constructed, so a later call would not change the
    // theme.
    qputenv("QT_QPA_PLATFORMTHEME", portalTheme);
}

QUrl FileChooser::startFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

bool FileChooser::usesPortal() const
{
    // Worked out on the first call and then kept, which holds the CONSTANT property steady; a
    // portal installed afterwards goes unnoticed by this object.
    if (m_usesPortal < 0) {
        bool portal = false;
        if (qgetenv("QT_QPA_PLATFORMTHEME") == portalTheme) {
            // The portal starts on demand: registered or activatable both do.
            const QDBusConnection bus = QDBusConnection::sessionBus();
            if (const QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr) {
                portal = names->isServiceRegistered(portalService).value() ||
                         names->activatableServiceNames().value().contains(portalService);
            }
        }
        m_usesPortal = portal ? 1 : 0;
    }
    return m_usesPortal == 1;
}

} // namespace talvo
