#pragma once

#include "runningcopy.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace talvo::update {

// The per-user install that updates replace:
//   <root>/<version>-<build>/bin/talvo   one folder per version
//   <root>/current -> <version>-<build>  the version that starts
//   <root>/previous -> <version>-<build> the one kept for a rollback
//   <root>/staging/                      downloads (0700), emptied at start
//   <root>/<version>-<build>.partial/    a version being unpacked
//   <root>/skipped-build                 the build the user chose to skip
// Nothing here follows a link out of the root, and nothing here removes a
// version folder a running copy uses (runningcopy.h decides).
class InstallLayout {
public:
    InstallLayout(QString root, QString running);

    // The install that holds `executable` as `<root>/<folder>/bin/talvo`, when
    // `<root>/current` is a link and this user owns and can write the root;
    // nullopt otherwise (a build tree, a system-wide install).
    static std::optional<InstallLayout> detect(const QString &executable, const QString &folder);

    static constexpr const char *executableName = runningcopy::programPath;
    // Whether `name` is a version folder's name ("1.2.0-42").
    static bool isVersionFolder(const QString &name);

    QString root() const { return m_root; }
    QString running() const { return m_running; }
    QString path(const QString &name) const { return m_root + u'/' + name; }
    QString executable(const QString &folder) const { return path(folder) + u'/' + QLatin1String(executableName); }
    // The folder `current` (or `previous`) points at; empty when none.
    QString current() const;
    QString previous() const;

    // Removes what an earlier run left half done: unpacked folders, downloads,
    // temporary links, and version folders that are neither current nor
    // previous and that no running copy uses.
    void cleanLeftovers() const;
    // An empty staging folder only this user can enter; empty on failure.
    QString freshStaging() const;
    void removeStaging() const;
    // Removes one version folder (never the current one, nor one a running
    // copy uses).
    void removeVersion(const QString &folder) const;

    // Points `current` at `folder` with one rename (a new link over the old),
    // keeps the version it replaced as `previous` and removes every other
    // version folder that no running copy uses. False when `folder` is not an
    // installed version or the link could not be replaced.
    bool switchCurrent(const QString &folder) const;

    std::optional<qint64> skippedBuild() const;
    void setSkippedBuild(qint64 build) const;

private:
    QString linkTarget(const QString &name) const;
    bool replaceLink(const QString &name, const QString &target) const;

    QString m_root;
    QString m_running;
};

// Starts `program` with `arguments` detached from this process (its own
// session, stdin from /dev/null); false when it could not be started.
bool launchDetached(const QString &program, const QStringList &arguments);
// The same, but `program` starts only once process `pid` has ended (or after
// ten seconds, should it linger), so it never meets the old instance.
bool launchAfter(qint64 pid, const QString &program, const QStringList &arguments);
// Starts `program` when this process ends: as the application object goes,
// a waiter is started that runs it once this process is gone (so the new
// process becomes the single running instance). A later call replaces an
// earlier one.
void relaunchAtExit(const QString &program, const QStringList &arguments);
// Starts the waiter of the relaunch asked for, now (the exit hook calls it).
bool runPendingRelaunch();

} // namespace talvo::update
