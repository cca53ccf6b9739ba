#pragma once

#include "canceltoken.h"
#include "sessionstore.h"
#include "settingsmodel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// What the settings page shows and does, for SettingsView.qml: the account
// card's texts, the rows' values, the web-settings links and sign-out, and the
// page's loads. The view binds `pageVisible` to its visibility and `window`
// to the window that shows it; the page is on screen while both hold:
// - each time the page comes on screen it loads the snapshot; that load is
//   cancelled when the page leaves the screen or goes away;
// - each time the window becomes active while the page is on screen (the state
//   it had when the page came on screen does not count), it loads the
//   snapshot and then refreshes the session's user, to the end even when the
//   page goes away; a failed refresh is ignored.
class SettingsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::SettingsModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(talvo::SessionStore *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool pageVisible READ pageVisible WRITE setPageVisible NOTIFY shownChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY shownChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountChanged)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY accountChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY accountChanged)
    // Empty when the row shows no value.
    Q_PROPERTY(QString usageValue READ usageValue NOTIFY valuesChanged)
    Q_PROPERTY(QString channelsValue READ channelsValue NOTIFY valuesChanged)
    Q_PROPERTY(QString credentialsValue READ credentialsValue NOTIFY valuesChanged)

public:
    explicit SettingsPage(QObject *parent = nullptr);
    ~SettingsPage() override;

    SettingsModel *model() const { return m_model; }
    void setModel(SettingsModel *model);
    SessionStore *session() const { return m_session; }
    void setSession(SessionStore *session);
    bool pageVisible() const { return m_pageVisible; }
    void setPageVisible(bool visible);
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool shown() const { return m_shown; }

    QString accountTitle() const;
    QString accountSubtitle() const;
    QUrl avatarUrl() const;
    QString usageValue() const;
    QString channelsValue() const;
    QString credentialsValue() const;

    // The web settings page of `section` on the service's origin:
    // "/settings?section=<section>"; none when no address can be formed.
    static std::optional<QUrl> webSettingsUrl(const APIClient *api, const QString &section);
    // Opens that page in the browser; false (and nothing opens) when there is
    // no address.
    Q_INVOKABLE bool openWebSettings(const QString &section);
    // Starts the session's sign-out, which runs to its end on its own.
    Q_INVOKABLE void signOut();

signals:
    void modelChanged();
    void sessionChanged();
    void shownChanged();
    void accountChanged();
    void valuesChanged();

private:
    std::optional<SettingsSnapshot> snapshot() const;
    std::optional<AuthUser> user() const;
    void updateShown();
    void windowActiveChanged();
    void startPageLoad();
    static QCoro::Task<> reloadOnActivation(QPointer<SettingsModel> model, QPointer<SessionStore> session);

    QPointer<SettingsModel> m_model;
    QPointer<SessionStore> m_session;
    QMetaObject::Connection m_modelConnection;
    QMetaObject::Connection m_sessionConnection;
    bool m_pageVisible = false;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
    bool m_windowActive = false;
    bool m_shown = false;
    std::optional<CancelToken> m_pageLoad;
};

} // namespace talvo
