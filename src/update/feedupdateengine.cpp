/*
 * Finds, fetches and installs new versions of the program from a signed feed. After start() has
 * succeeded, a check requested by the user or by the timer reads the manifest and its signature,
 * downloads the archive into staging, unpacks it beside the installed versions and renames it into
 * place. The update is then ready, and installNow or the application's quit switches the install
 * to it. One check runs at a time; later requests join it through m_asked, while m_offered,
 * m_ready and m_promptedBuild record what is being fetched, what can be installed and what the
 * user has been shown.
 */
#include "feedupdateengine.h"

#include "appconfig.h"
#include "failure.h"
#include "sleeper.h"
#include "talvo_build.h"
#include "updatearchive.h"
#include "updatedownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <cstdio>

namespace talvo {

using namespace update;

namespace {

constexpr qint64 maxManifestBytes = qint64(1024) * 1024;
constexpr qint64 maxSignatureBytes = 4096;
// Marks a folder that is still being unpacked, so that it can't be taken for a finished version.
const QString partialSuffix = QStringLiteral(".partial");

// The dialogs of an engine that was given none: nothing shows.
class NoPrompt final : public UpdateEngine::Prompt {
public:
    // An empty kind never equals "available", so the engine's tests for an open dialog fail with
    // this prompt.
    QString kind() const override { return {}; }
    QString version() const override { return {}; }
    bool ready() const override { return false; }
    void showAvailable(QString, QString, bool) override {}
    void setReady(bool) override {}
    void setProgress(double) override {}
    void showUpToDate() override {}
    void showFailure(QString) override {}
    void hide() override {}
};

// One shared object stands in for a missing prompt, which lets the engine call m_prompt without
// testing for null.
UpdateEngine::Prompt *noPrompt()
{
    static NoPrompt none;
    return &none;
}

} // namespace

FeedUpdateEngine::FeedUpdateEngine(Settings settings, QObject *parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_prompt(noPrompt())
{
    // Settings left empty get the real system behaviour here, so the rest of the class uses them
    // without checks.
    if (!m_settings.sleeper)
        m_settings.sleeper = Sleeper::system();
    if (!m_settings.quit)
        m_settings.quit = [] { QCoreApplication::quit(); };
    if (!m_settings.relaunch)
        m_settings.relaunch = [](const QString &program, const QStringList &arguments) {
            relaunchAtExit(program, arguments);
        };
}

FeedUpdateEngine::~FeedUpdateEngine()
{
    // The first token ends the schedule loop, the second a check that is still fetching.
    m_lifetime.cancel();
    m_checkCancel.cancel();
}

std::unique_ptr<UpdateEngine> FeedUpdateEngine::forThisBuild()
{
    const QString feedText = QStringLiteral(TALVO_UPDATE_FEED);
    const QString keyText = QStringLiteral(TALVO_UPDATE_PUBLIC_KEY);
    // A build without a feed or a key gets an engine that does nothing; other faults in the
    // settings are left for start() to report.
    if (feedText.isEmpty() || keyText.isEmpty())
        return std::make_unique<DisabledUpdateEngine>();
    const AppConfig &config = AppConfig::current();
    Settings settings;
    settings.feed = QUrl(feedText, QUrl::StrictMode);
    // A key that can't be decoded becomes an empty array, which start() refuses by its size.
    settings.publicKey = decodePublicKey(keyText).value_or(QByteArray());
    settings.version = config.version;
    // The layout stays unset unless the build number parses, is positive and comes with a usable
    // version, and start() then reports the copy as not updatable.
    bool ok = false;
    settings.build = config.buildNumber.toLongLong(&ok);
    if (ok && settings.build > 0 && isUsableVersion(config.version))
        settings.layout =
            InstallLayout::detect(QCoreApplication::applicationFilePath(), folderName(config.version, settings.build));
    // The first argument is the program itself, which relaunch receives separately.
    settings.arguments = QCoreApplication::arguments().mid(1);
    return std::make_unique<FeedUpdateEngine>(std::move(settings));
}

std::optional<QString> FeedUpdateEngine::promptVersion() const
{
    // Version 2.1 with build 57 reads "2.1 (57)".
    return m_settings.version + QStringLiteral(" (") + QString::number(m_settings.build) + u')';
}

void FeedUpdateEngine::setPrompt(Prompt *prompt)
{
    // The pointer is kept without ownership, so a prompt that goes away before the engine has to
    // be replaced first; passing null does that.
    m_prompt = prompt ? prompt : noPrompt();
}

bool FeedUpdateEngine::start(Delegate *delegate)
{
    // The build's own settings are tested before the install, so a bad feed or key is the reason
    // given even where the install could not be updated either.
    if (!isUsableFeedUrl(m_settings.feed) || m_settings.publicKey.size() != 32) {
        // The configure step refuses such a build; one made otherwise says why
        // it never updates.
        if (!isUsableFeedUrl(m_settings.feed))
            qCWarning(lcUpdate, "Updates are off: the feed address is not https, or http on a loopback host.");
        else
            qCWarning(lcUpdate, "Updates are off: the build's public key is not 32 bytes of base64.");
        m_unavailable = Unavailable::DevelopmentBuild;
        return false;
    }
    if (!m_settings.layout || m_settings.build < 1) {
        qCInfo(lcUpdate, "Updates are off: this copy does not run from a per-user install it can write.");
        m_unavailable = Unavailable::NotUpdatable;
        return false;
    }
    m_delegate = delegate;
    m_network = makeNetwork(this);
    // Cleaning comes before m_started is set, while no check of this engine can have files in
    // staging.
    m_settings.layout->cleanLeftovers();
    // Connected only once updates can work; an update that is ready but not installed is then put
    // in place when the application quits.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FeedUpdateEngine::installOnQuit);
    m_started = true;
    return true;
}

void FeedUpdateEngine::checkForUpdates()
{
    check(true);
}

void FeedUpdateEngine::checkForUpdatesInBackground()
{
    check(false);
}

void FeedUpdateEngine::windowShown()
{
    // The first call after a successful start() begins the schedule and later ones do nothing. A
    // call before that leaves m_scheduled unset, so a later one can still begin it.
    if (!m_started || m_scheduled)
        return;
    m_scheduled = true;
    scheduleChecks(m_lifetime);
}

QCoro::Task<> FeedUpdateEngine::scheduleChecks(CancelToken lifetime)
{
    // The engine can be destroyed while the loop sleeps, so what the loop needs is copied to
    // locals and `self` is tested before a member is used again.
    QPointer<FeedUpdateEngine> self(this);
    Sleeper *sleeper = m_settings.sleeper;
    auto wait = m_settings.firstCheckDelay;
    const auto interval = m_settings.checkInterval;
    for (;;) {
        const bool slept = co_await sleeper->sleep(wait, lifetime);
        // The token is tested as well as the pointer, because a QPointer is cleared only in the
        // QObject destructor, after the engine's own destructor has cancelled the token.
        if (!self || !slept || lifetime.isCancelled())
            co_return;
        self->check(false);
        wait = interval;
    }
}

QString FeedUpdateEngine::readyFolder() const
{
    return m_ready ? folderName(m_ready->version, m_ready->build) : QString();
}

void FeedUpdateEngine::check(bool asked)
{
    if (!m_started)
        return;
    // Set before the test for a running check, so that a background check already under way
    // reports its outcome to the user as well.
    if (asked)
        m_asked = true;
    if (m_checking) {
        // The user joins a check that is already fetching an update: show it.
        if (asked && m_offered) {
            m_prompt->showAvailable(m_offered->version, m_offered->notes, false);
            // Recording the build keeps reportReady from opening the dialog again if the user
            // closes it during the download.
            m_promptedBuild = m_offered->build;
        }
        return;
    }
    m_checking = true;
    // A new token for each check, since skip() may have cancelled the previous one.
    m_checkCancel = CancelToken();
    runCheck(m_checkCancel);
}

QCoro::Task<> FeedUpdateEngine::runCheck(CancelToken cancel)
{
    // The engine may be gone after any co_await, so each one is followed by a test of `self`
    // before members are touched.
    QPointer<FeedUpdateEngine> self(this);
    const QUrl feed = m_settings.feed;
    QUrl signatureUrl = feed;
    // Only the path grows: "/feed.json" becomes "/feed.json.sig", and a query in the address stays
    // as it is.
    signatureUrl.setPath(feed.path() + QStringLiteral(".sig"));
    QNetworkAccessManager *network = m_network;
    const std::chrono::milliseconds deadline = m_settings.fetchDeadline;

    // Zero means that no failure was thrown. NoUpdate travels as a failure too, so that both
    // outcomes leave through the common ending below.
    int failure = 0;
    bool cancelled = false;
    try {
        const QByteArray manifestBytes =
            co_await fetchBytes(network, feed, maxManifestBytes, deadline, FeedUnreachable, FeedRefused, cancel);
        if (!self)
            co_return;
        const QByteArray signature = co_await fetchBytes(network, signatureUrl, maxSignatureBytes, deadline,
                                                         FeedUnreachable, FeedRefused, cancel);
        if (!self)
            co_return;
        // The signature goes in with the manifest's bytes exactly as received, and no field of the
        // manifest is used before this call returns.
        const UpdateManifest manifest = readSignedManifest(manifestBytes, signature, m_settings.publicKey);
        const auto archive = archiveUrl(feed, manifest.url);
        if (!archive)
            throw UpdateFailure(BadManifest,
                                QStringLiteral("the feed's archive address is not https, or http on a loopback host"));
        // A skip covers one exact build: with 58 skipped, 59 is still offered. A skipped build
        // counts as no update even when the user asked for the check.
        const bool skipped = m_settings.layout->skippedBuild() == manifest.build;
        if (manifest.build <= m_settings.build || skipped)
            throw UpdateFailure(NoUpdate);
        // The same build is not downloaded twice; a background check that finds it stays silent.
        if (m_ready && m_ready->build == manifest.build) {
            // Already here: a check the user asked for offers it again.
            if (m_asked)
                m_prompt->showAvailable(manifest.version, manifest.notes, true);
        } else if (isCurrent(manifest)) {
            // This copy is older than the one that starts now (another run
            // put it in place): nothing to fetch, and installing starts it.
            reportReady(manifest);
        } else {
            co_await fetchAndUnpack(manifest, *archive, cancel);
            if (!self)
                co_return;
        }
    } catch (const UpdateFailure &f) {
        failure = f.code();
        if (failure != NoUpdate)
            qCWarning(lcUpdate, "%s", qUtf8Printable(logLine(f)));
    } catch (const Cancelled &) {
        cancelled = true;
    } catch (const std::exception &e) {
        // Errors of other types, such as those from writing files, are reported as a failed
        // install.
        failure = InstallFailed;
        qCWarning(lcUpdate, "%s",
                  qUtf8Printable(logLine(UpdateFailure(
                      InstallFailed, QStringLiteral("the new version could not be written: ") + describeForLog(e)))));
    }
    if (!self)
        co_return;

    // The state is reset before the delegate or prompt is called, so a handler that asks for
    // another check from there starts a new one instead of joining this one. Clearing m_asked
    // keeps the next background check from counting as asked.
    const bool asked = std::exchange(m_asked, false);
    m_checking = false;
    m_offered.reset();
    // A cancelled check ends without a message. If nothing failed, the update has already been
    // reported, or was ready before.
    if (!cancelled && failure == NoUpdate) {
        if (m_delegate)
            m_delegate->noUpdateFound();
        if (asked)
            m_prompt->showUpToDate();
    } else if (!cancelled && failure != 0) {
        // The delegate hears of background failures too. Without a request from the user, a dialog
        // still offering an update that isn't ready is hidden, since its download has ended.
        if (m_delegate)
            m_delegate->aborted(failure);
        // A background check never shows a failure.
        if (asked)
            m_prompt->showFailure(describeError(failure));
        else if (m_prompt->kind() == QLatin1String("available") && !m_prompt->ready())
            m_prompt->hide();
    }
}

QCoro::Task<> FeedUpdateEngine::fetchAndUnpack(UpdateManifest manifest, QUrl archive, CancelToken cancel)
{
    QPointer<FeedUpdateEngine> self(this);
    // A copy, so that the clean-up after a failure still works if the engine is destroyed during
    // the download.
    const InstallLayout layout = *m_settings.layout;
    const QString folder = folderName(manifest.version, manifest.build);
    const QString partial = layout.path(folder + partialSuffix);

    // From here until the check ends, check() can show this update to a user who joins, and skip()
    // can cancel its download.
    m_offered = manifest;
    if (m_delegate)
        m_delegate->updateFound();
    if (m_asked) {
        m_prompt->showAvailable(manifest.version, manifest.notes, false);
        m_promptedBuild = manifest.build;
    }
    const QString staging = layout.freshStaging();
    if (staging.isEmpty())
        throw UpdateFailure(InstallFailed, QStringLiteral("the staging folder could not be made"));
    const QString download = staging + QStringLiteral("/update.tar");
    // The callback holds a guarded pointer, because it is called while the download runs and the
    // engine may not last that long.
    auto progress = [self](qint64 received, qint64 total) {
        if (!self)
            return;
        if (self->m_delegate)
            self->m_delegate->downloadProgress(received, total);
        // 512 of 2048 bytes gives 0.25; with a total of zero or less there is no fraction, and -1
        // is passed instead.
        self->m_prompt->setProgress(total > 0 ? double(received) / double(total) : -1.0);
    };
    // The exception is held back so that success and failure share one removal of the staging
    // folder, then it is rethrown to runCheck.
    std::exception_ptr failure;
    try {
        co_await downloadVerified(m_network, archive, manifest.size, manifest.sha256, download, progress, cancel);
        if (!self)
            co_return;
        // The last point where a cancellation takes effect: nothing suspends between here and the
        // rename.
        cancel.throwIfCancelled();
        // Unpacked aside, then renamed: a folder with a version's name is
        // always whole.
        QDir(partial).removeRecursively();
        unpackArchive(download, folder, partial);
        // isFile() follows symbolic links, so a link to a program has to be ruled out separately.
        const QFileInfo executable(partial + u'/' + QLatin1String(InstallLayout::executableName));
        if (!executable.isFile() || executable.isSymLink() || !executable.isExecutable())
            throw UpdateFailure(BadArchive, QStringLiteral("the archive has no program ") +
                                                QLatin1String(InstallLayout::executableName));
        // A folder of the same name has to go before the rename. Whether it went is read from the
        // disk, and if it stayed the update fails rather than being mixed into it.
        layout.removeVersion(folder);
        if (QFileInfo::exists(layout.path(folder)))
            throw UpdateFailure(
                InstallFailed,
                QStringLiteral(
                    "the folder of the new version's name stays (it is current, or a running copy uses it)"));
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(layout.path(folder)).constData()) != 0)
            throw UpdateFailure(InstallFailed, QStringLiteral("the unpacked version could not be put in place"));
    } catch (...) {
        failure = std::current_exception();
    }
    // After a successful rename the partial folder no longer exists, so it is removed only on
    // failure.
    if (failure)
        QDir(partial).removeRecursively();
    layout.removeStaging();
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        co_return;
    reportReady(manifest);
}

bool FeedUpdateEngine::isCurrent(const UpdateManifest &manifest) const
{
    const InstallLayout &layout = *m_settings.layout;
    const QString folder = folderName(manifest.version, manifest.build);
    const QFileInfo executable(layout.executable(folder));
    // The name alone isn't enough: if the current version's program is missing or can't be run,
    // the update is fetched again.
    return layout.current() == folder && executable.isFile() && !executable.isSymLink() && executable.isExecutable();
}

void FeedUpdateEngine::reportReady(const UpdateManifest &manifest)
{
    // The older ready version is removed while m_ready still names it; a repeated report of the
    // same build removes nothing.
    const InstallLayout &layout = *m_settings.layout;
    // The update it replaces is not needed any more.
    if (m_ready && m_ready->build != manifest.build)
        layout.removeVersion(folderName(m_ready->version, m_ready->build));
    m_ready = manifest;
    // An earlier update may already have been installed in this run; clearing the flag lets
    // installNow and installOnQuit act on the new one.
    m_installed = false;
    if (m_delegate) {
        // The delegate may call back long after this method returns, so the callback tests that
        // the engine still exists.
        QPointer<FeedUpdateEngine> self(this);
        m_delegate->updateReady(manifest.version, [self] {
            if (self)
                self->installNow();
        });
    }
    // A dialog open on this version only changes to ready. Otherwise one opens, unless this build
    // was already shown: if build 58 was offered and closed while downloading, its arrival opens
    // nothing.
    if (m_prompt->kind() == QLatin1String("available") && m_prompt->version() == manifest.version)
        m_prompt->setReady(true);
    else if (m_promptedBuild != manifest.build)
        m_prompt->showAvailable(manifest.version, manifest.notes, true);
    m_promptedBuild = manifest.build;
}

void FeedUpdateEngine::installNow()
{
    if (!m_ready || m_installed || !m_settings.layout)
        return;
    const QString folder = readyFolder();
    // On failure m_ready stays set and m_installed false, so the user can try again and quitting
    // tries once more.
    if (!m_settings.layout->switchCurrent(folder)) {
        qCWarning(lcUpdate, "%s",
                  qUtf8Printable(logLine(UpdateFailure(InstallFailed, QStringLiteral("the install could not be "
                                                                                     "switched to the new version")))));
        m_prompt->showFailure(describeError(InstallFailed));
        if (m_delegate)
            m_delegate->aborted(InstallFailed);
        return;
    }
    // Set before quit(), which leads to aboutToQuit and installOnQuit; that method then finds the
    // switch done and doesn't repeat it.
    m_installed = true;
    m_prompt->hide();
    // The new program is registered before quitting, because the default relaunch acts at exit. It
    // gets the arguments this run was started with.
    m_settings.relaunch(m_settings.layout->executable(folder), m_settings.arguments);
    m_settings.quit();
}

void FeedUpdateEngine::installOnQuit()
{
    // Nothing is left to do if no update is ready or installNow has already switched to it.
    if (!m_ready || m_installed || !m_settings.layout)
        return;
    // Quitting only switches the install and starts nothing. A failure goes to the log alone, with
    // no dialog while the application is closing.
    if (m_settings.layout->switchCurrent(readyFolder()))
        m_installed = true;
    else
        qCWarning(lcUpdate, "%s",
                  qUtf8Printable(logLine(UpdateFailure(InstallFailed, QStringLiteral("the install could not be "
                                                                                     "switched to the new version")))));
}

void FeedUpdateEngine::skip(const QString &version)
{
    if (!m_settings.layout)
        return;
    // Zero can mark "no match", because an offered build is higher than the running one, which
    // start() requires to be at least 1.
    qint64 build = 0;
    if (m_offered && m_offered->version == version) {
        build = m_offered->build;
        // Stops the download; runCheck then ends through Cancelled, without a failure message.
        m_checkCancel.cancel();
    } else if (m_ready && m_ready->version == version) {
        build = m_ready->build;
    }
    if (build == 0)
        return;
    // Later checks compare the manifest's build with this number and treat a match as no update.
    m_settings.layout->setSkippedBuild(build);
    // Once installed, the folder is the one the install points to, so it is kept. Otherwise it is
    // deleted before the reset, since readyFolder() takes the name from m_ready.
    if (m_ready && m_ready->build == build && !m_installed) {
        m_settings.layout->removeVersion(readyFolder());
        m_ready.reset();
    }
    // An older update that is still ready stays on offer.
    if (m_delegate && !m_ready)
        m_delegate->updateDiscarded();
}

} // namespace talvo
