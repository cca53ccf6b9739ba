#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace talvo {

// What the update controller drives: the machinery that looks for, fetches,
// verifies and installs updates. An engine reports through its delegate on
// the main thread (the controller moves calls from other threads there).
class UpdateEngine {
public:
    // What the engine tells the controller.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A valid update was found and is being fetched.
        virtual void updateFound() = 0;
        // The check found nothing.
        virtual void noUpdateFound() = 0;
        // An update is fetched and verified; `install` installs it now and
        // relaunches the application.
        virtual void updateReady(QString version, std::function<void()> install) = 0;
        // The cycle ended with an error. Code `noUpdateCode` means "no update".
        virtual void aborted(int code) = 0;
        // Bytes of the update fetched so far; `total` is -1 when unknown.
        virtual void downloadProgress(qint64 received, qint64 total) {}
        // The user turned the found or ready update down (skipped its
        // version): nothing is pending any more.
        virtual void updateDiscarded() {}
    };
    static constexpr int noUpdateCode = 1001;

    // What the engine's dialog shows, which the engine fills and the window
    // draws (the application's UpdatePrompt): an available update being
    // fetched or ready, "up to date", a failure, or nothing. Its buttons
    // come back to the engine as installNow() and skip().
    class Prompt {
    public:
        virtual ~Prompt() = default;
        // "available", "upToDate", "failed", or "" when nothing shows.
        virtual QString kind() const = 0;
        virtual QString version() const = 0;
        virtual bool ready() const = 0;
        virtual void showAvailable(QString version, QString notes, bool ready) = 0;
        // Updates an "available" prompt that is shown (nothing otherwise).
        virtual void setReady(bool ready) = 0;
        virtual void setProgress(double progress) = 0;
        virtual void showUpToDate() = 0;
        virtual void showFailure(QString sentence) = 0;
        virtual void hide() = 0;
    };

    // Why an engine does not start.
    enum class Unavailable {
        DevelopmentBuild, // the build has no update feed or key
        NotUpdatable, // a release build that cannot replace itself (not a writable per-user install)
    };

    virtual ~UpdateEngine() = default;
    // Starts the engine with its delegate; false when it cannot run, and then
    // updates are off for this run.
    virtual bool start(Delegate *delegate) = 0;
    // After a failed start: why.
    virtual Unavailable unavailableReason() const { return Unavailable::DevelopmentBuild; }
    // Whether a check can start now.
    virtual bool canCheckForUpdates() const = 0;
    // A check the user asked for: it answers through the prompt even when
    // there is nothing new or the check fails.
    virtual void checkForUpdates() { checkForUpdatesInBackground(); }
    // Starts a check in the background: only a ready update is shown.
    virtual void checkForUpdatesInBackground() = 0;
    // The window is on screen: scheduled checks may begin.
    virtual void windowShown() {}
    // An engine with dialogs of its own: this build as they show it, "1.0.0
    // (1)". nullopt for an engine without dialogs.
    virtual std::optional<QString> promptVersion() const { return std::nullopt; }
    // The dialogs' state, made by the controller before start for an engine
    // that has dialogs; it outlives the engine.
    virtual void setPrompt(Prompt *prompt) {}
    // The dialog's buttons: install the ready update now and relaunch; turn
    // `version` down for good.
    virtual void installNow() {}
    virtual void skip(const QString &version) {}
};

// The engine of development builds: it does not start, so updates are off.
class DisabledUpdateEngine : public UpdateEngine {
public:
    bool start(Delegate *) override { return false; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdatesInBackground() override {}
};

} // namespace talvo
