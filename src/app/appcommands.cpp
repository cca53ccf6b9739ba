/*
 * Turns menu and shortcut requests into calls on the session and the navigation. What is enabled
 * is worked out from both on each call, and their change signals are merged into the single
 * changed signal that bindings follow. The section and sign-out actions test their condition
 * again, so a request from an outdated menu item does nothing.
 */
#include "appcommands.h"

#include "sessionstore.h"

#include <QCoreApplication>
#include <QKeySequence>

namespace talvo {

AppCommands::AppCommands(QObject *parent) : QObject(parent) {}

AppCommands::AppCommands(SessionStore *session, AppNavigation *navigation, QObject *parent) : QObject(parent)
{
    setSession(session);
    setNavigation(navigation);
}

void AppCommands::setSession(SessionStore *session)
{
    if (m_session == session)
        return;
    m_session = session;
    rewire();
}

void AppCommands::setNavigation(AppNavigation *navigation)
{
    if (m_navigation == navigation)
        return;
    m_navigation = navigation;
    rewire();
}

// Rebuilds every link instead of patching one, so a swap leaves neither duplicates nor a link to
// the replaced object. Either pointer may be null.
void AppCommands::rewire()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (m_session)
        m_connections << connect(m_session, &SessionStore::phaseChanged, this, &AppCommands::changed);
    if (m_navigation)
        m_connections << connect(m_navigation, &AppNavigation::tasksAvailableChanged, this, &AppCommands::changed);
    emit changed();
}

bool AppCommands::signedIn() const
{
    return m_session && m_session->phase() == SessionStore::Phase::SignedIn;
}

bool AppCommands::canGoTo(int section) const
{
    // goTo() relies on this test: past it the navigation is not null and the number can be cast to
    // a Section.
    if (!signedIn() || !m_navigation || section < AppSection::Chat || section > AppSection::Settings)
        return false;
    if (section == AppSection::Tasks)
        return m_navigation->tasksEnabled();
    return true;
}

void AppCommands::goTo(int section)
{
    if (canGoTo(section))
        m_navigation->setSection(AppSection::Section(section));
}

void AppCommands::signOut()
{
    if (signedIn())
        m_session->startSignOut();
}

QString AppCommands::shortcutText(const QString &sequence)
{
    return QKeySequence(sequence, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

void AppCommands::quit()
{
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace talvo
