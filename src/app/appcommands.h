#pragma once

#include "appnavigation.h"
#include "sessionstore.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The window's menu commands and their shortcuts: "Settings…", the "Go" menu
// (one item per section, Ctrl+1 to Ctrl+5), "Sign Out" and "Quit Talvo"
// (Ctrl+Q, from any window of the app). Section commands
// are enabled only while signed in; "Tasks" only while tasks are available;
// "Sign Out" is present only while signed in.
class AppCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::SessionStore *session READ session WRITE setSession NOTIFY changed)
    Q_PROPERTY(talvo::AppNavigation *navigation READ navigation WRITE setNavigation NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)

public:
    explicit AppCommands(QObject *parent = nullptr);
    AppCommands(SessionStore *session, AppNavigation *navigation, QObject *parent = nullptr);

    SessionStore *session() const { return m_session; }
    void setSession(SessionStore *session);
    AppNavigation *navigation() const { return m_navigation; }
    void setNavigation(AppNavigation *navigation);
    bool signedIn() const;

    // Whether the "Go" item of `section` is enabled. Bindings that call it
    // also read `signedIn` and the navigation's `tasksEnabled`.
    Q_INVOKABLE bool canGoTo(int section) const;
    // Shows `section` when its item is enabled; leaves the open task alone.
    Q_INVOKABLE void goTo(int section);
    Q_INVOKABLE void openSettings() { goTo(AppSection::Settings); }
    // Starts a sign-out when signed in.
    Q_INVOKABLE void signOut();
    // Ends the application the one way every quit takes (a signal, the
    // session's end): its event loop stops, aboutToQuit's handlers install a
    // ready update and flush the keyring, and main()'s objects go. From the
    // event loop, so the key or click that asked for it is handled first.
    Q_INVOKABLE static void quit();
    // A key combination as menus show it here ("Ctrl+1" in the portable
    // form; the platform's words for the keys).
    Q_INVOKABLE static QString shortcutText(const QString &sequence);

signals:
    void changed();

private:
    void rewire();

    QPointer<SessionStore> m_session;
    QPointer<AppNavigation> m_navigation;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace talvo
