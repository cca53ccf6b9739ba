/*
 * Turns page visibility and window state into loads of the settings model, and the model's and
 * session's data into values for the view. Visibility and window combine into one shown state;
 * entering it starts a load and leaving it cancels that load. Window activation starts a separate
 * reload that takes no part in this cancelling. Displayed values are not cached: getters compute
 * them on each call, and the change signals of the model and session are passed on so that
 * bindings read them again.
 */
#include "settingspage.h"

#include "markdown.h"
#include "settingstext.h"

#include <exception>

namespace talvo {

SettingsPage::SettingsPage(QObject *parent) : QObject(parent) {}

SettingsPage::~SettingsPage()
{
    if (m_pageLoad)
        m_pageLoad->cancel();
}

void SettingsPage::setModel(SettingsModel *model)
{
    if (m_model == model)
        return;
    // The old connection goes first; otherwise the previous model would keep triggering
    // valuesChanged for data the page no longer shows.
    disconnect(m_modelConnection);
    m_model = model;
    if (model)
        m_modelConnection = connect(model, &SettingsModel::snapshotChanged, this, &SettingsPage::valuesChanged);
    emit modelChanged();
    emit valuesChanged();
    // A page already on screen loads the model it is given.
    if (m_shown)
        startPageLoad();
}

void SettingsPage::setSession(SessionStore *session)
{
    if (m_session == session)
        return;
    disconnect(m_sessionConnection);
    m_session = session;
    if (session)
        m_sessionConnection = connect(session, &SessionStore::userChanged, this, &SettingsPage::accountChanged);
    emit sessionChanged();
    emit accountChanged();
}

void SettingsPage::setPageVisible(bool visible)
{
    if (m_pageVisible == visible)
        return;
    m_pageVisible = visible;
    updateShown();
}

void SettingsPage::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_windowConnection);
    m_window = window;
    // The state the window has when it takes the page is no change.
    m_windowActive = window && window->isActive();
    if (window)
        m_windowConnection = connect(window, &QWindow::activeChanged, this, &SettingsPage::windowActiveChanged);
    updateShown();
}

void SettingsPage::updateShown()
{
    const bool shown = m_pageVisible && m_window;
    // The visibility and window properties share this notify signal, so it is emitted even when
    // the combined state stays the same. Setting visibility to true before a window is given, for
    // example, leaves the page not shown but still changes the visibility property.
    if (m_shown == shown) {
        emit shownChanged();
        return;
    }
    m_shown = shown;
    emit shownChanged();
    if (shown) {
        startPageLoad();
    } else if (m_pageLoad) {
        m_pageLoad->cancel();
        m_pageLoad.reset();
    }
}

void SettingsPage::windowActiveChanged()
{
    const bool active = m_window && m_window->isActive();
    // Only a real change from inactive to active may reload, so a repeated signal with the same
    // state stops here.
    if (active == m_windowActive)
        return;
    m_windowActive = active;
    if (active && m_shown)
        reloadOnActivation(m_model, m_session);
}

void SettingsPage::startPageLoad()
{
    if (m_pageLoad)
        m_pageLoad->cancel();
    // Each load gets its own token, so cancelling the earlier load cannot stop the new one.
    m_pageLoad = CancelToken();
    if (m_model)
        m_model->load(*m_pageLoad);
}

// Being static and taking its pointers by value, the coroutine uses nothing of the page and can
// finish after the page is gone. The pointers turn null if the model or session is destroyed.
QCoro::Task<> SettingsPage::reloadOnActivation(QPointer<SettingsModel> model, QPointer<SessionStore> session)
{
    if (model)
        co_await model->load();
    // Checked after the first await, since the session may have gone away during the load. A
    // failed load does not throw, so the refresh still follows it.
    if (!session)
        co_return;
    try {
        co_await session->refresh();
    } catch (const std::exception &) {
        // The account card keeps the user the session already had.
    }
}

std::optional<SettingsSnapshot> SettingsPage::snapshot() const
{
    return m_model ? m_model->snapshot() : std::nullopt;
}

std::optional<AuthUser> SettingsPage::user() const
{
    return m_session ? m_session->user() : std::nullopt;
}

QString SettingsPage::accountTitle() const
{
    return settings::accountTitle(user());
}

QString SettingsPage::accountSubtitle() const
{
    return settings::accountSubtitle(user());
}

QUrl SettingsPage::avatarUrl() const
{
    return settings::avatarUrl(user());
}

QString SettingsPage::usageValue() const
{
    // An absent value becomes an empty string, which the view takes as a row without a value.
    return settings::usageValue(snapshot()).value_or(QString());
}

QString SettingsPage::channelsValue() const
{
    return settings::channelsValue(snapshot()).value_or(QString());
}

QString SettingsPage::credentialsValue() const
{
    return settings::credentialsValue(snapshot());
}

std::optional<QUrl> SettingsPage::webSettingsUrl(const APIClient *api, const QString &section)
{
    if (!api)
        return std::nullopt;
    const Query query{{QStringLiteral("section"), section}};
    auto url = api->url(QStringLiteral("/settings"), query);
    if (!url)
        return std::nullopt;
    // The origin is the service's website; nothing but a web address opens.
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

bool SettingsPage::openWebSettings(const QString &section)
{
    // The session's client takes precedence; the model's is used only when no session is set.
    APIClient *api = m_session ? m_session->api() : (m_model ? m_model->api() : nullptr);
    const auto url = webSettingsUrl(api, section);
    if (!url)
        return false;
    markdown::LinkOpener::current()->open(*url);
    return true;
}

void SettingsPage::signOut()
{
    if (m_session)
        m_session->startSignOut();
}

} // namespace talvo
