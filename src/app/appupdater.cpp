/*
 * Folds the update engine's callbacks into one state with a version, a download share and an
 * install action. Handlers pass their work through onMainThread(), so the state changes on this
 * object's thread whichever thread the engine calls from. All but handleUpdateReady() look at the
 * current state first, so a late report cannot displace a ready update. A failed start drops the
 * engine and its prompt for the rest of the run.
 */
#include "appupdater.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <utility>

namespace talvo {

AppUpdater::AppUpdater(std::unique_ptr<UpdateEngine> engine, QObject *parent)
    : QObject(parent),
      m_engine(std::move(engine))
{
    // The dialogs' state is ours (the window reads it); the engine fills it
    // and the dialog's buttons go back to the engine.
    if (const auto shown = m_engine ? m_engine->promptVersion() : std::nullopt) {
        m_prompt = new UpdatePrompt(*shown, this);
        m_engine->setPrompt(m_prompt);
        connect(m_prompt, &UpdatePrompt::installRequested, this, [this] {
            if (m_engine)
                m_engine->installNow();
        });
        connect(m_prompt, &UpdatePrompt::skipRequested, this, [this](const QString &version) {
            if (m_engine)
                m_engine->skip(version);
        });
    }
    if (m_engine && m_engine->start(this)) {
        m_started = true;
    } else {
        m_unavailableReason = m_engine && m_engine->unavailableReason() == UpdateEngine::Unavailable::NotUpdatable
                                  ? QStringLiteral("installation")
                                  : QStringLiteral("development");
        // The reason above had to be read while the engine existed. The engine goes before the
        // prompt because it was given the prompt's pointer.
        m_engine.reset();
        delete std::exchange(m_prompt, nullptr);
        m_state = State::Unavailable;
    }
}

AppUpdater::~AppUpdater() = default;

QString AppUpdater::stateName() const
{
    switch (m_state) {
    case State::Idle:
        return QStringLiteral("idle");
    case State::Checking:
        return QStringLiteral("checking");
    case State::UpToDate:
        return QStringLiteral("upToDate");
    case State::Downloading:
        return QStringLiteral("downloading");
    case State::Ready:
        return QStringLiteral("ready");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

void AppUpdater::setState(State state, QString version)
{
    // Dropping the version outside Ready keeps a stray one from counting as a change below. Ready
    // with a different version still notifies.
    if (state != State::Ready)
        version.clear();
    if (m_state == state && m_version == version)
        return;
    m_state = state;
    m_version = std::move(version);
    // Reset before stateChanged, so its listeners do not read the share of a finished download.
    if (state != State::Downloading)
        setProgress(-1);
    emit stateChanged();
}

void AppUpdater::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit downloadProgressChanged();
}

void AppUpdater::onMainThread(std::function<void()> f)
{
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void AppUpdater::checkForUpdates()
{
    if (!m_started || !m_engine || !m_engine->canCheckForUpdates())
        return;
    // Set before the engine is asked, because handleNoUpdateFound() and handleAbort() act on
    // Checking and an answer may come within the call. A ready update stays on show during a
    // further check.
    if (m_state != State::Checking && m_state != State::Ready)
        setState(State::Checking);
    m_engine->checkForUpdates();
}

void AppUpdater::windowShown()
{
    if (m_started && m_engine)
        m_engine->windowShown();
}

void AppUpdater::installNow()
{
    if (m_installNow) {
        // Copy first: the action may end the process or reassign itself.
        auto install = m_installNow;
        install();
    }
}

void AppUpdater::handleUpdateFound()
{
    onMainThread([self = QPointer(this)] {
        if (!self)
            return;
        if (self->m_state != State::Downloading && self->m_state != State::Ready)
            self->setState(State::Downloading);
    });
}

void AppUpdater::handleNoUpdateFound()
{
    onMainThread([self = QPointer(this)] {
        if (self && self->m_state == State::Checking)
            self->setState(State::UpToDate);
    });
}

void AppUpdater::handleUpdateReady(QString version, std::function<void()> install)
{
    onMainThread([self = QPointer(this), version = std::move(version), install = std::move(install)]() mutable {
        if (!self)
            return;
        // The action is stored before Ready is announced, so a listener to stateChanged already
        // finds canInstallNow true.
        self->m_installNow = std::move(install);
        emit self->installNowChanged();
        self->setState(State::Ready, std::move(version));
    });
}

void AppUpdater::handleAbort(int code)
{
    onMainThread([self = QPointer(this), code] {
        if (!self)
            return;
        // This code means that the check found nothing, which is no failure. In Ready both
        // branches do nothing, so an aborted later check leaves the update installable.
        if (code == UpdateEngine::noUpdateCode) {
            if (self->m_state == State::Checking)
                self->setState(State::UpToDate);
        } else if (self->m_state == State::Checking || self->m_state == State::Downloading) {
            self->setState(State::Failed);
        }
    });
}

} // namespace talvo

namespace talvo {

void AppUpdater::handleDownloadProgress(qint64 received, qint64 total)
{
    onMainThread([self = QPointer(this), received, total] {
        // 30 of 120 bytes gives 0.25, more than the total is held at 1, and a total of 0 gives -1
        // for unknown. Reports outside Downloading are dropped, so the share stays at -1 there.
        if (self && self->m_state == State::Downloading)
            self->setProgress(total > 0 ? qBound(0.0, double(received) / double(total), 1.0) : -1.0);
    });
}

void AppUpdater::handleUpdateDiscarded()
{
    onMainThread([self = QPointer(this)] {
        if (!self)
            return;
        // The action is cleared before the state changes, so nothing can be installed once
        // UpToDate is announced. In other states there is nothing to discard.
        if (self->m_state == State::Ready || self->m_state == State::Downloading) {
            if (self->m_installNow) {
                self->m_installNow = nullptr;
                emit self->installNowChanged();
            }
            self->setState(State::UpToDate);
        }
    });
}

} // namespace talvo
