/*
 * Derives the account tab's title and photo address from the session's user on every read, so
 * nothing is cached here. The session's userChanged is passed on as changed, which makes bindings
 * read both getters again. The static overloads hold the rules and need no session.
 */
#include "accountlabel.h"

#include "sessionstore.h"

#include <QCoreApplication>

namespace talvo {

AccountLabel::AccountLabel(QObject *parent) : QObject(parent) {}

void AccountLabel::setSession(SessionStore *session)
{
    if (m_session == session)
        return;
    // Only this link is dropped; otherwise a replaced session that lives on would keep raising
    // changed here.
    disconnect(m_connection);
    m_session = session;
    if (session)
        m_connection = connect(session, &SessionStore::userChanged, this, &AccountLabel::changed);
    emit sessionChanged();
    emit changed();
}

QString AccountLabel::title(const std::optional<AuthUser> &user)
{
    QString fallback = QCoreApplication::translate("Sidebar", "Settings");
    if (!user)
        return fallback;
    if (user->name && !user->name->isEmpty())
        return *user->name;
    if (user->username)
        return *user->username;
    return fallback;
}

QUrl AccountLabel::imageUrl(const std::optional<AuthUser> &user)
{
    if (!user || !user->image || user->image->isEmpty())
        return {};
    QUrl url(*user->image, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    return url;
}

QString AccountLabel::title() const
{
    return title(m_session ? m_session->user() : std::optional<AuthUser>());
}

QUrl AccountLabel::imageUrl() const
{
    return imageUrl(m_session ? m_session->user() : std::optional<AuthUser>());
}

} // namespace talvo
