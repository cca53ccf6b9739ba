#include "firstwindow.h"

#include "framelog.h"
#include "sessionstore.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace talvo {

FirstWindow::FirstWindow(QQmlEngine *engine, SessionStore *session, QObject *parent)
    : QObject(parent),
      m_engine(engine),
      m_session(session)
{
    m_waitOver.setSingleShot(true);
    connect(&m_waitOver, &QTimer::timeout, this, &FirstWindow::show);
}

FirstWindow::~FirstWindow() = default;

QUrl FirstWindow::shellFile()
{
    return QUrl(QStringLiteral("qrc:/Talvo/App/AppShell.qml"));
}

QQuickWindow *FirstWindow::window() const
{
    return qobject_cast<QQuickWindow *>(m_root.get());
}

void FirstWindow::open(const QUrl &file, const QVariantMap &properties)
{
    m_properties = properties;
    APIClient *api = m_session->api();
    // From the event loop: the token's requests leave first. (Asking the
    // type loader takes a lock its thread holds while it sets up modules.)
    connect(api, &APIClient::hasTokenChanged, this, &FirstWindow::compileShellAhead, Qt::QueuedConnection);
    connect(api, &APIClient::sentAheadUnderWayChanged, this, &FirstWindow::showWhenReady);
    connect(m_session, &SessionStore::phaseChanged, this, &FirstWindow::showWhenReady);

    m_file = std::make_unique<QQmlComponent>(m_engine);
    const auto compiledNow = [this] {
        if (m_file->isLoading() || m_root || m_failed)
            return;
        if (m_file->isError()) {
            fail();
            return;
        }
        emit compiled();
        make();
    };
    // Looked at from the event loop only, so that the program finishes what
    // it does before the window is made.
    connect(m_file.get(), &QQmlComponent::statusChanged, this, compiledNow, Qt::QueuedConnection);
    m_file->loadUrl(file, QQmlComponent::Asynchronous);
    // Queued after the window's own files on the loader's thread.
    compileShellAhead();
    QMetaObject::invokeMethod(this, compiledNow, Qt::QueuedConnection);
}

void FirstWindow::compileShellAhead()
{
    if (m_shell || m_root || !m_session->api()->hasToken())
        return;
    m_shell = std::make_unique<QQmlComponent>(m_engine);
    connect(m_shell.get(), &QQmlComponent::statusChanged, this, [this] {
        if (!m_shell->isLoading())
            framelog::mark("shell-compiled");
    });
    m_shell->loadUrl(shellFile(), QQmlComponent::Asynchronous);
}

bool FirstWindow::decided() const
{
    switch (m_session->phase()) {
    case SessionStore::Phase::Restoring:
        return false;
    case SessionStore::Phase::SignedIn:
        // The shell takes the chat's and the task list's replies as they
        // come: the transcript shows before the window's next frame, with
        // the tasks' strip and asks dock below it, where it stays.
        return m_session->api()->sentAheadUnderWay() == 0;
    case SessionStore::Phase::SignedOut:
    case SessionStore::Phase::NeedsSignup:
        return true;
    }
    return true;
}

void FirstWindow::make()
{
    // Made hidden at once: the root view builds the screen of the phase as
    // it is, and the screen of a later decision when it comes.
    QVariantMap properties = m_properties;
    properties.insert(QStringLiteral("visible"), false);
    m_root.reset(m_file->createWithInitialProperties(properties));
    QQuickWindow *made = window();
    if (!made) {
        fail();
        return;
    }
    emit this->made(made);
    m_waitOver.start(m_wait);
    showWhenReady();
}

void FirstWindow::showWhenReady()
{
    if (window() && !m_shown && decided())
        show();
}

void FirstWindow::show()
{
    QQuickWindow *made = window();
    if (!made || m_shown)
        return;
    m_shown = true;
    m_waitOver.stop();
    // On the next turn of the event loop: what the content started as it
    // was made (the chat's stream, the chat taking its reply) goes first.
    QMetaObject::invokeMethod(made, &QWindow::show, Qt::QueuedConnection);
}

void FirstWindow::fail()
{
    m_failed = true;
    for (const QQmlError &error : m_file->errors())
        qWarning().noquote() << error.toString();
    emit failed();
}

} // namespace talvo
