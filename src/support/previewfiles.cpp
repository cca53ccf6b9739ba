/*
 * Gives preview copies a private place on disk and takes them away again. The folder is worked out
 * and checked afresh on each use, so no state is kept between calls, and a folder that cannot be
 * had comes back as an empty string. The layout has two levels, the root and then one folder for
 * each copy, and removal relies on it to tell a copy's path from others.
 */
#include "previewfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUuid>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {

namespace {

QString cacheBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// Whether `path` is a real folder of this user (not a symbolic link).
bool isOwnFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Removes what `folder` holds, then the folder; symbolic links are removed,
// never followed.
void removeTree(const QString &folder)
{
    if (isOwnFolder(folder))
        QDir(folder).removeRecursively();
}

} // namespace

NoRoomForPreview::NoRoomForPreview()
    : Failure(QCoreApplication::translate("talvo::PreviewFiles", "There isn't enough free space on this computer to "
                                                                 "open this file."))
{
}

bool PreviewFiles::makePrivateDir(const QString &path)
{
    // An existing folder is accepted here, and the checks below then decide whether it may be
    // used.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    // A symbolic link or someone else's folder is never used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // The umask can take bits from the mode given to mkdir, and an existing folder may be wider,
    // such as 0755; both end at 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

QString PreviewFiles::root()
{
    const QString base = cacheBase();
    // mkpath creates missing parents, since mkdir in makePrivateDir makes a single level.
    if (base.isEmpty() || !QDir().mkpath(base))
        return {};
    const QString previews = base + QStringLiteral("/previews");
    return makePrivateDir(previews) ? previews : QString();
}

QString PreviewFiles::newFolder()
{
    const QString base = root();
    if (base.isEmpty())
        return {};
    // makePrivateDir also accepts a folder that exists, so it is the random name that keeps two
    // copies apart.
    const QString folder = base + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return makePrivateDir(folder) ? folder : QString();
}

void PreviewFiles::remove(const QString &localFile)
{
    const QString base = root();
    if (base.isEmpty() || localFile.isEmpty())
        return;
    // The copy's own folder, directly inside the root.
    const QString folder = QFileInfo(localFile).absolutePath();
    // For "<root>/ID/a.pdf" the folder is "<root>/ID" and its parent is the root, so it goes. For
    // a file directly in the root the parent is the cache directory, and nothing is removed.
    if (QFileInfo(folder).absolutePath() != base)
        return;
    removeTree(folder);
}

void PreviewFiles::clearAll()
{
    const QString base = root();
    if (!base.isEmpty()) {
        // Hidden and System bring in dot files, broken links and pipes, which a plain listing
        // leaves out.
        const QStringList inside =
            QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : inside) {
            const QString path = base + u'/' + name;
            if (isOwnFolder(path))
                removeTree(path);
            else
                QFile::remove(path);
        }
    }
    // Where earlier versions put their copies.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // removeTree checks the last folder of a path only, so the parent is checked here for being a
    // link.
    if (!runtime.isEmpty() && isOwnFolder(runtime + QStringLiteral("/talvo")))
        removeTree(runtime + QStringLiteral("/talvo/Library"));
    // With an empty base the path would be "/Library", at the top of the file system.
    if (!cacheBase().isEmpty())
        removeTree(cacheBase() + QStringLiteral("/Library"));
}

std::optional<qint64> PreviewFiles::freeBytes()
{
    const QString base = root();
    if (base.isEmpty())
        return std::nullopt;
    const QStorageInfo storage(base);
    if (!storage.isValid())
        return std::nullopt;
    return storage.bytesAvailable();
}

} // namespace talvo
