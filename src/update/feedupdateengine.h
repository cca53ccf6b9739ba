#pragma once

#include "canceltoken.h"
#include "updateengine.h"
#include "updatefeed.h"
#include "updateinstall.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace talvo {

class Sleeper;

// The update engine of release builds: reads a signed feed, fetches and
// verifies the newest release, unpacks it beside the running version and
// switches the per-user install's `current` link to it (see InstallLayout).
//
// A check: the manifest and its detached signature are fetched; the
// signature is verified with the build's public key before anything in the
// manifest is read. A higher build number than this build's, not skipped by
// the user, is an update: its archive is streamed into the private staging
// folder, its size and SHA-256 are checked, it is unpacked into
// `<version>-<build>.partial` and renamed when complete. Only then is it
// reported ready. When `current` already is that version (this copy is older
// than the one that now starts), it is ready without a download. Installing switches `current`; an update that is ready but
// not installed when the application quits is switched in then.
//
// Checks: one a few seconds after the window is shown, then one a day on the
// sleeper's clock, and whenever the user asks. One at a time: a check asked
// for while one runs joins it.
class FeedUpdateEngine : public QObject, public UpdateEngine {
    Q_OBJECT
public:
    struct Settings {
        QUrl feed; // the manifest; its signature is at the same address plus ".sig"
        QByteArray publicKey; // Ed25519, 32 raw bytes
        QString version; // this build's version and build number
        qint64 build = 0;
        std::optional<update::InstallLayout> layout; // none: this copy cannot replace itself
        QStringList arguments; // what the new version is started with
        Sleeper *sleeper = nullptr; // null: the system's boot-clock sleeper
        std::chrono::milliseconds firstCheckDelay{std::chrono::seconds(5)};
        std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
        // The longest a fetch of the feed or of its signature may take, from
        // the request to the end of the body, however steadily bytes come.
        std::chrono::milliseconds fetchDeadline{std::chrono::minutes(1)};
        // Ends the application (default: QCoreApplication::quit).
        std::function<void()> quit;
        // Starts `program` once this process is gone (default:
        // update::relaunchAtExit).
        std::function<void(const QString &program, const QStringList &arguments)> relaunch;
    };

    explicit FeedUpdateEngine(Settings settings, QObject *parent = nullptr);
    ~FeedUpdateEngine() override;

    // The engine of this build: the feed engine when the build has a feed and
    // a key, else the disabled one.
    static std::unique_ptr<UpdateEngine> forThisBuild();

    bool start(Delegate *delegate) override;
    Unavailable unavailableReason() const override { return m_unavailable; }
    bool canCheckForUpdates() const override { return m_started; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    void windowShown() override;
    std::optional<QString> promptVersion() const override;
    void setPrompt(Prompt *prompt) override;

    // Installs the ready update now and relaunches (the install action).
    void installNow() override;
    // Turns `version` down: the one being fetched or the one that is ready.
    void skip(const QString &version) override;
    // The application is quitting: a ready update not installed yet is
    // switched in, without a relaunch.
    void installOnQuit();

    bool isChecking() const { return m_checking; }
    // The version folder of the ready update; empty when none.
    QString readyFolder() const;

private:
    void check(bool asked);
    QCoro::Task<> runCheck(CancelToken cancel);
    QCoro::Task<> fetchAndUnpack(update::UpdateManifest manifest, QUrl archive, CancelToken cancel);
    QCoro::Task<> scheduleChecks(CancelToken lifetime);
    // Whether `current` already is the version `manifest` announces, whole.
    bool isCurrent(const update::UpdateManifest &manifest) const;
    void reportReady(const update::UpdateManifest &manifest);

    Settings m_settings;
    Unavailable m_unavailable = Unavailable::DevelopmentBuild;
    Delegate *m_delegate = nullptr;
    Prompt *m_prompt; // never null: dialogs nobody shows until one is given
    QNetworkAccessManager *m_network = nullptr;
    bool m_started = false;
    bool m_scheduled = false;
    bool m_checking = false;
    bool m_asked = false; // the user asked during the running check
    CancelToken m_lifetime; // cancelled when the engine goes
    CancelToken m_checkCancel; // the running check's
    std::optional<update::UpdateManifest> m_offered; // being fetched
    std::optional<update::UpdateManifest> m_ready;
    qint64 m_promptedBuild = 0; // the last build the dialog offered
    bool m_installed = false;
};

} // namespace talvo
