#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// Which file chooser the app's file dialogs use. The desktop's own chooser
// comes through the XDG desktop portal: the app asks Qt for the portal's
// platform theme at start (unless the user chose a theme, or the desktop has
// no portal installed), and a dialog is native only when a portal answers on
// the session bus; otherwise it is Qt's own dialog drawn in the window (a
// native dialog without a portal would never open).
class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Whether the file dialogs may use the desktop's chooser (the portal).
    Q_PROPERTY(bool usesPortal READ usesPortal CONSTANT)
    // Where a chooser opens: the user's home folder.
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)

public:
    explicit FileChooser(QObject *parent = nullptr);

    bool usesPortal() const;
    QUrl startFolder() const;

    // Before the application object exists: asks for the portal's platform
    // theme when the user has not set one, the platform can show windows and
    // the portal is installed.
    static void preferPortalTheme();
    // Whether the portal is installed: its session bus service is declared in
    // a data folder (the bus starts the portal from it when asked), or the
    // app runs in a Flatpak sandbox, which always has it. Files only, no bus.
    static bool portalInstalled();

private:
    mutable int m_usesPortal = -1; // -1: not asked yet
};

} // namespace talvo
