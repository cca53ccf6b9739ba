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
    connect(&m_waitOver, &QTimer::timeout, this, &FirstWindow::make);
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
    connect(api, &APIClient::hasTokenChanged, this, &FirstWindow::compileShellAhead);
    connect(api, &APIClient::sentAheadArrivedChanged, this, &FirstWindow::makeWhenReady);
    connect(m_session, &SessionStore::phaseChanged, this, &FirstWindow::makeWhenReady);

    m_file = std::make_unique<QQmlComponent>(m_engine);
    const auto compiledNow = [this] {
        if (m_file->isLoading() || m_ready)
            return;
        m_ready = true;
        if (m_file->isError()) {
            for (const QQmlError &error : m_file->errors())
                qWarning().noquote() << error.toString();
            emit failed();
            return;
        }
        emit compiled();
        m_waitOver.start(m_wait);
        makeWhenReady();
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
        makeWhenReady();
    });
    m_shell->loadUrl(shellFile(), QQmlComponent::Asynchronous);
}

bool FirstWindow::decided() const
{
    switch (m_session->phase()) {
    case SessionStore::Phase::Restoring:
        return false;
    case SessionStore::Phase::SignedIn: {
        const APIClient *api = m_session->api();
        return api->sentAheadArrived() == api->sentAheadCount() && !(m_shell && m_shell->isLoading());
    }
    case SessionStore::Phase::SignedOut:
    case SessionStore::Phase::NeedsSignup:
        return true;
    }
    return true;
}

void FirstWindow::makeWhenReady()
{
    if (m_ready && !m_root && decided())
        make();
}

void FirstWindow::make()
{
    if (m_root || !m_ready || m_file->isError())
        return;
    m_waitOver.stop();
    // Shown on the next turn of the event loop: what the content started as
    // it was made (the chat's stream, say) goes out before the first frame
    // is drawn.
    QVariantMap properties = m_properties;
    properties.insert(QStringLiteral("visible"), false);
    m_root.reset(m_file->createWithInitialProperties(properties));
    QQuickWindow *made = window();
    if (!made) {
        for (const QQmlError &error : m_file->errors())
            qWarning().noquote() << error.toString();
        emit failed();
        return;
    }
    emit this->made(made);
    QMetaObject::invokeMethod(made, &QWindow::show, Qt::QueuedConnection);
}

} // namespace talvo
