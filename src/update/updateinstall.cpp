/*
 * Finds the per-user install the running program belongs to, moves it between version folders, and
 * starts programs that outlive this process. An InstallLayout holds just the root and the running
 * folder; the rest is read from disk on each call, so links changed by another process are seen. A
 * new version becomes current by renaming a fresh link over the old one, after which unneeded
 * folders are pruned. A relaunch is kept in one process-wide record until the application object
 * is destroyed, then handed to a shell that waits for this process to end.
 */
#include "updateinstall.h"

#include "runningcopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace talvo::update {

namespace {

const QString currentLink = QStringLiteral("current");
const QString previousLink = QStringLiteral("previous");
const QString stagingName = QStringLiteral("staging");
const QString skippedName = QStringLiteral("skipped-build");
const QString partialSuffix = QStringLiteral(".partial");

// lstat describes a link itself, not what it points at; ownedDirectory() and removePath() both
// depend on that.
bool lstatOf(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// A link to a directory fails this test, whoever owns the directory behind it.
bool ownedDirectory(const QString &path)
{
    struct stat st {};
    return lstatOf(path, &st) && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Removes `path`: a directory with everything in it (links inside are
// removed, never followed), or a file or link.
void removePath(const QString &path)
{
    struct stat st {};
    // Nothing at `path` is not an error, so callers need not check first.
    if (!lstatOf(path, &st))
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

} // namespace

InstallLayout::InstallLayout(QString root, QString running) : m_root(std::move(root)), m_running(std::move(running)) {}

std::optional<InstallLayout> InstallLayout::detect(const QString &executable, const QString &folder)
{
    if (!isVersionFolder(folder))
        return std::nullopt;
    // Resolves links, so a start through `current` yields the real version folder; the result is
    // empty when the file does not exist.
    const QString real = QFileInfo(executable).canonicalFilePath();
    const QString suffix = u'/' + folder + u'/' + QLatin1String(executableName);
    if (real.isEmpty() || !real.endsWith(suffix))
        return std::nullopt;
    // With folder "1.2.0-42", "/home/u/app/1.2.0-42/bin/talvo" loses "/1.2.0-42/bin/talvo" and
    // leaves "/home/u/app". The suffix starts with a slash, so a folder named "x1.2.0-42" does not
    // match.
    const QString root = real.chopped(suffix.size());
    if (root.isEmpty() || !ownedDirectory(root) || !ownedDirectory(root + u'/' + folder))
        return std::nullopt;
    if (::access(QFile::encodeName(root).constData(), W_OK) != 0)
        return std::nullopt;
    InstallLayout layout(root, folder);
    // Only the kind of entry counts: after a switch, `current` may name another version than the
    // running one.
    if (!QFileInfo(layout.path(currentLink)).isSymLink())
        return std::nullopt;
    return layout;
}

bool InstallLayout::isVersionFolder(const QString &name)
{
    // The first character must be a letter or digit and no slash is allowed, so "..", ".link-..."
    // and paths never match. The name must end in the build digits, which also keeps
    // "1.2.0-42.partial" out.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z][0-9A-Za-z.+~_-]{0,63}-[0-9]{1,18}")));
    return pattern.match(name).hasMatch();
}

QString InstallLayout::linkTarget(const QString &name) const
{
    // symLinkTarget gives an absolute path even for the relative links replaceLink() writes, so
    // the parent can be compared with the root. It does not require the target to exist.
    const QString target = QFile::symLinkTarget(path(name));
    if (target.isEmpty())
        return {};
    const QFileInfo info(target);
    // Only a version folder right in the root counts.
    if (info.absolutePath() != QFileInfo(m_root).absoluteFilePath() || !isVersionFolder(info.fileName()))
        return {};
    return info.fileName();
}

QString InstallLayout::current() const
{
    return linkTarget(currentLink);
}

QString InstallLayout::previous() const
{
    return linkTarget(previousLink);
}

void InstallLayout::cleanLeftovers() const
{
    const QString keepCurrent = current();
    const QString keepPrevious = previous();
    // Hidden is needed to list the ".link-" names, and System to list links whose target is gone.
    const QStringList names =
        QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const bool partial = name.endsWith(partialSuffix) && isVersionFolder(name.chopped(partialSuffix.size()));
        const bool tempLink = name.startsWith(QLatin1String(".link-"));
        const bool oldVersion =
            isVersionFolder(name) && name != keepCurrent && name != keepPrevious && name != m_running;
        // Only a complete version can have a running copy, so only it goes through the in-use
        // check; the other leftovers are removed outright.
        if (oldVersion)
            runningcopy::removeUnlessInUse(path(name));
        else if (partial || tempLink || name == stagingName)
            removePath(path(name));
    }
}

QString InstallLayout::freshStaging() const
{
    const QString dir = path(stagingName);
    removePath(dir);
    // mkdir fails if anything is still at that path, so a folder that could not be removed is
    // never handed out as a fresh one.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
        return {};
    return ownedDirectory(dir) ? dir : QString();
}

void InstallLayout::removeStaging() const
{
    removePath(path(stagingName));
}

void InstallLayout::removeVersion(const QString &folder) const
{
    // The name check keeps an empty name or a path with slashes away from the removal. The
    // previous version is not spared here.
    if (!isVersionFolder(folder) || folder == m_running || folder == current())
        return;
    runningcopy::removeUnlessInUse(path(folder));
}

bool InstallLayout::replaceLink(const QString &name, const QString &target) const
{
    // symlink() cannot replace an existing name, so the link is made under a unique one and
    // renamed into place: a reader of `name` finds the old link or the new one, never a gap.
    // cleanLeftovers() recognises the prefix if the process dies in between.
    const QString temporary = path(QStringLiteral(".link-") + QUuid::createUuid().toString(QUuid::Id128));
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    if (::symlink(QFile::encodeName(target).constData(), nativeTemporary.constData()) != 0)
        return false;
    if (::rename(nativeTemporary.constData(), QFile::encodeName(path(name)).constData()) != 0) {
        ::unlink(nativeTemporary.constData());
        return false;
    }
    return true;
}

bool InstallLayout::switchCurrent(const QString &folder) const
{
    if (!isVersionFolder(folder) || !ownedDirectory(path(folder)))
        return false;
    // Must be read before the link is replaced; afterwards it would name the new version.
    const QString old = current();
    if (!replaceLink(currentLink, folder))
        return false;
    // Switching to the version that is already current leaves `previous` alone; otherwise both
    // links would name the same folder and the rollback version would be pruned below.
    if (!old.isEmpty() && old != folder)
        replaceLink(previousLink, old);
    const QString keep = previous();
    const QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (isVersionFolder(name) && name != folder && name != keep && name != m_running)
            runningcopy::removeUnlessInUse(path(name));
    }
    return true;
}

std::optional<qint64> InstallLayout::skippedBuild() const
{
    QFile file(path(skippedName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // The longest qint64 has 20 characters with its sign, so 32 bytes hold it and the newline;
    // trimmed() drops that newline. Text that is not a number counts as no skipped build.
    const qint64 build = file.read(32).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(build) : std::nullopt;
}

void InstallLayout::setSkippedBuild(qint64 build) const
{
    QFile file(path(skippedName));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(build) + '\n');
}

namespace {

// The argv pointers refer to buffers inside `storage`, so it must stay alive and unchanged until
// posix_spawn returns. The first element has to be a path, since posix_spawn does not search PATH.
bool spawnDetached(std::vector<QByteArray> storage)
{
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the caller's blocked signals; the empty mask lets the new program receive
    // them all.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

} // namespace

bool launchDetached(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    return spawnDetached(std::move(storage));
}

// In the script $1 is the pid, and "talvo-relaunch" fills $0. sed cuts up to the last ") ", so
// "412 (talvo) S 1" becomes "S 1" and the state letter comes first even if the name holds
// brackets. After at most 100 rounds of 0.1 s, `shift` drops the pid and `exec` turns the shell
// into the program.
bool launchAfter(qint64 pid, const QString &program, const QStringList &arguments)
{
    // The arguments travel as the shell's positional parameters, never as
    // part of its script.
    // Waits while /proc/<pid> exists and is not a zombie (an ended process
    // its parent has not reaped yet).
    static const char waitThenRun[] = "i=0; while [ $i -lt 100 ]; do "
                                      "s=$(sed 's/.*) //' \"/proc/$1/stat\" 2>/dev/null) || break; "
                                      "case $s in Z*|X*|'') break ;; esac; sleep 0.1; i=$((i + 1)); done; "
                                      "shift; exec \"$@\"";
    std::vector<QByteArray> storage{
        "/bin/sh", "-c", waitThenRun, "talvo-relaunch", QByteArray::number(pid), QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    return spawnDetached(std::move(storage));
}

namespace {

struct PendingRelaunch {
    QString program;
    QStringList arguments;
    // Stays true once set, so the hook is registered once however often a relaunch is asked for.
    bool hooked = false;
};

PendingRelaunch &pending()
{
    static PendingRelaunch p;
    return p;
}

void relaunchHook()
{
    runPendingRelaunch();
}

} // namespace

void relaunchAtExit(const QString &program, const QStringList &arguments)
{
    PendingRelaunch &p = pending();
    p.program = program;
    p.arguments = arguments;
    if (!p.hooked) {
        // Post routines run when the application object is destroyed: after
        // everything made in main() after it.
        qAddPostRoutine(relaunchHook);
        p.hooked = true;
    }
}

bool runPendingRelaunch()
{
    PendingRelaunch &p = pending();
    if (p.program.isEmpty())
        return false;
    // The record is emptied before the launch, so a second call, such as the exit hook after a
    // direct call, finds nothing and returns false.
    const QString program = std::exchange(p.program, QString());
    const QStringList arguments = std::exchange(p.arguments, QStringList());
    return launchAfter(::getpid(), program, arguments);
}

} // namespace talvo::update
