#include "filechooser.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>

namespace talvo {

namespace {

const char *const portalTheme = "xdgdesktopportal";
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

} // namespace

FileChooser::FileChooser(QObject *parent) : QObject(parent) {}

void FileChooser::preferPortalTheme()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return;
    qputenv("QT_QPA_PLATFORMTHEME", portalTheme);
}

QUrl FileChooser::startFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

bool FileChooser::usesPortal() const
{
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
