#pragma once

#include "updateengine.h"
#include "updateprompt.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace talvo {

// The update controller: one per run. Turns the engine's callbacks into one
// small state that the sidebar and the settings page show, and keeps the
// engine's install-now action. Main thread only; engine calls from another
// thread are carried over to it.
class AppUpdater : public QObject, private UpdateEngine::Delegate {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppUpdater is made by the application")
    // "idle", "checking", "upToDate", "downloading", "ready", "failed", "unavailable".
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    // The ready update's version; empty in every other state.
    Q_PROPERTY(QString readyVersion READ readyVersion NOTIFY stateChanged)
    Q_PROPERTY(bool canInstallNow READ canInstallNow NOTIFY installNowChanged)
    // While downloading: the fetched share, 0 to 1; -1 while unknown.
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    // With "unavailable": "development" (the build has no update feed) or
    // "installation" (this copy cannot replace itself); empty otherwise.
    Q_PROPERTY(QString unavailableReason READ unavailableReason CONSTANT)
    // The engine's dialogs; null when it has none.
    Q_PROPERTY(talvo::UpdatePrompt *prompt READ prompt CONSTANT)

public:
    enum class State { Idle, Checking, UpToDate, Downloading, Ready, Failed, Unavailable };
    Q_ENUM(State)

    // Starts `engine` (null: updates are off). A start failure sets the state
    // to unavailable and is not reported any further.
    explicit AppUpdater(std::unique_ptr<UpdateEngine> engine, QObject *parent = nullptr);
    ~AppUpdater() override;

    State state() const { return m_state; }
    QString stateName() const;
    QString readyVersion() const { return m_state == State::Ready ? m_version : QString(); }
    bool hasUpdater() const { return m_started; }
    bool canInstallNow() const { return bool(m_installNow); }
    const std::function<void()> &installNowAction() const { return m_installNow; }
    double downloadProgress() const { return m_progress; }
    QString unavailableReason() const { return m_unavailableReason; }
    UpdatePrompt *prompt() const { return m_prompt; }

    // The window is on screen: the engine's scheduled checks may start.
    void windowShown();

    // Starts a background check when the engine can check now.
    Q_INVOKABLE void checkForUpdates();
    // Installs the ready update now; nothing when no install action is held.
    Q_INVOKABLE void installNow();

    // The engine's callbacks (public for engines that call from elsewhere).
    void handleUpdateFound();
    void handleNoUpdateFound();
    void handleUpdateReady(QString version, std::function<void()> install);
    void handleAbort(int code);
    void handleDownloadProgress(qint64 received, qint64 total);
    // The found or ready update was turned down: nothing is pending.
    void handleUpdateDiscarded();

signals:
    void stateChanged();
    // Every assignment of the install action notifies.
    void installNowChanged();
    void downloadProgressChanged();

private:
    void updateFound() override { handleUpdateFound(); }
    void noUpdateFound() override { handleNoUpdateFound(); }
    void updateReady(QString version, std::function<void()> install) override
    {
        handleUpdateReady(std::move(version), std::move(install));
    }
    void aborted(int code) override { handleAbort(code); }
    void downloadProgress(qint64 received, qint64 total) override { handleDownloadProgress(received, total); }
    void updateDiscarded() override { handleUpdateDiscarded(); }

    // Runs `f` on this object's thread (at once when already there).
    void onMainThread(std::function<void()> f);
    void setState(State state, QString version = {});
    void setProgress(double progress);

    std::unique_ptr<UpdateEngine> m_engine;
    UpdatePrompt *m_prompt = nullptr; // the engine's dialogs, when it has them
    bool m_started = false;
    State m_state = State::Idle;
    QString m_version;
    std::function<void()> m_installNow;
    double m_progress = -1;
    QString m_unavailableReason;
};

} // namespace talvo
