#pragma once

#include "sessionstore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// What the sidebar's account tab shows for the signed-in user: its title and
// the avatar's photo address.
class AccountLabel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::SessionStore *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY changed)

public:
    explicit AccountLabel(QObject *parent = nullptr);

    SessionStore *session() const { return m_session; }
    void setSession(SessionStore *session);
    QString title() const;
    QUrl imageUrl() const;

    // The name when present and not empty, else the user name when present
    // (even empty), else "Settings"; "Settings" without a user.
    static QString title(const std::optional<AuthUser> &user);
    // The photo address: a valid absolute URL, else none.
    static QUrl imageUrl(const std::optional<AuthUser> &user);

signals:
    void sessionChanged();
    void changed();

private:
    QPointer<SessionStore> m_session;
    QMetaObject::Connection m_connection;
};

} // namespace talvo
