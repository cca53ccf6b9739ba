#pragma once

#include <QObject>
#include <QString>
#include <functional>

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
    };
    static constexpr int noUpdateCode = 1001;

    virtual ~UpdateEngine() = default;
    // Starts the engine with its delegate; false when it cannot run, and then
    // updates are off for this run.
    virtual bool start(Delegate *delegate) = 0;
    // Whether a check can start now.
    virtual bool canCheckForUpdates() const = 0;
    // Starts a check in the background.
    virtual void checkForUpdatesInBackground() = 0;
};

// The engine of development builds: it does not start, so updates are off.
class DisabledUpdateEngine : public UpdateEngine {
public:
    bool start(Delegate *) override { return false; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdatesInBackground() override {}
};

} // namespace talvo
