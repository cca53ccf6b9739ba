/*
 * Unpacks a tar archive into a new folder, checking each entry before anything of it is written.
 * unpackArchive() creates the folder and removes it again on failure; unpackInto() reads the
 * entries one by one, has entryPath() and linkStaysInside() judge their names, and passes them to
 * libarchive's disk writer under an absolute path. Links are judged twice: by their text as they
 * are read, and on disk once everything is written. BadArchive stands for a fault in the input,
 * InstallFailed for one in writing.
 */
#include "updatearchive.h"

#include "updatefeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace talvo::update {

namespace {

struct ReadDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

// The components of `path` without empty and "." ones; nullopt when one is
// "..".
std::optional<QStringList> components(const QString &path)
{
    QStringList out;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        out.append(part);
    }
    return out;
}

// Falls back to the raw bytes, read in the local file name encoding, when the name has no UTF-8
// form. With neither the result is empty, which entryPath() refuses.
QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QFile::decodeName(raw);
    return {};
}

// As entryName(), for a link's target; linkStaysInside() refuses an empty one.
QString linkTarget(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_symlink_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_symlink(entry))
        return QFile::decodeName(raw);
    return {};
}

void copyData(archive *in, archive *out)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return;
        // libarchive's codes fall with severity, so this lets warnings pass and stops at failures.
        if (r < ARCHIVE_WARN)
            throw UpdateFailure(BadArchive);
        // The offset is passed on, so gaps in a sparse file stay in their place.
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            throw UpdateFailure(InstallFailed);
    }
}

// Every link written must still resolve inside `root` on disk, links to
// links included.
void checkLinksOnDisk(const QString &root, const QStringList &links)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    for (const QString &link : links) {
        // Empty when the target does not exist, so a dangling link is refused too. The slash in
        // the comparison matters: with root /a/new, a link to /a/new2/x would otherwise pass as
        // inside.
        const QString resolved = QFileInfo(link).canonicalFilePath();
        if (resolved.isEmpty() || (resolved != canonicalRoot && !resolved.startsWith(canonicalRoot + u'/')))
            throw UpdateFailure(BadArchive);
    }
}

void unpackInto(const QString &archivePath, const QString &topFolder, const QString &destination)
{
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out)
        throw UpdateFailure(InstallFailed);
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    // Our own checks come first; these are a second line.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    const QByteArray nativeArchive = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), nativeArchive.constData(), size_t(256) * 1024) != ARCHIVE_OK)
        throw UpdateFailure(BadArchive);

    QStringList links;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw UpdateFailure(BadArchive);

        const EntryPath path = entryPath(entryName(entry), topFolder);
        // A hard link is refused because its target is a second path, which the checks on the
        // entry's own name do not cover.
        if (!path.ok || archive_entry_hardlink(entry))
            throw UpdateFailure(BadArchive);
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw UpdateFailure(BadArchive);
        if (type == AE_IFLNK && !linkStaysInside(path.inside, linkTarget(entry)))
            throw UpdateFailure(BadArchive);
        if (path.inside.isEmpty()) {
            if (type != AE_IFDIR)
                throw UpdateFailure(BadArchive);
            continue; // the destination itself
        }

        const QString target = destination + u'/' + path.inside;
        const QByteArray nativeTarget = QFile::encodeName(target);
        archive_entry_set_pathname(entry, nativeTarget.constData());
        // Folders get 0755 whatever the archive says, so that later entries can be written into
        // them. For files the mask only takes bits away: 0777 and 04755 become 0755, 0664 becomes
        // 0644.
        archive_entry_set_perm(entry, (type == AE_IFDIR ? 0755 : archive_entry_perm(entry)) & 0755);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            throw UpdateFailure(InstallFailed);
        if (type == AE_IFREG)
            copyData(in.get(), out.get());
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            throw UpdateFailure(InstallFailed);
        // Kept for the check at the end, as a link may point at an entry that comes later in the
        // archive.
        if (type == AE_IFLNK)
            links.append(target);
    }
    // Closing applies what the writer put off, such as folder times, and can fail itself, so it is
    // done here, where its result is seen, and not left to the deleter.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw UpdateFailure(InstallFailed);
    checkLinksOnDisk(destination, links);
}

} // namespace

EntryPath entryPath(const QString &path, const QString &topFolder)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return {};
    const auto parts = components(path);
    if (!parts || parts->isEmpty() || parts->constFirst() != topFolder)
        return {};
    // With top folder "t", "t/./bin//app" gives "bin/app", and "t/" gives an empty path.
    return {true, parts->mid(1).join(u'/')};
}

bool linkStaysInside(const QString &inside, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // Depth below the top folder of the folder that holds the link.
    qsizetype depth = inside.split(u'/', Qt::SkipEmptyParts).size() - 1;
    if (depth < 0)
        return false; // the top folder itself is never a link
    for (const QString &part : target.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // A link at lib/x starts at depth 1. Target ../bin/y goes 0, 1, 2 and stays inside;
        // ../../y reaches -1 and is refused. Testing at each step also refuses a target that
        // leaves the folder and comes back.
        depth += part == QLatin1String("..") ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

void unpackArchive(const QString &archive, const QString &topFolder, const QString &givenDestination)
{
    // Written through a path without symbolic links: libarchive refuses to
    // write through one.
    const QFileInfo given(givenDestination);
    const QString parent = QFileInfo(given.absolutePath()).canonicalFilePath();
    // exists() follows links, so a dangling link at the destination is caught only by isSymLink().
    if (parent.isEmpty() || given.exists() || given.isSymLink())
        throw UpdateFailure(InstallFailed);
    const QString destination = parent + u'/' + given.fileName();
    // mkdir fails if something has appeared there since, so the removal below affects only a
    // folder made by this call.
    if (!QDir().mkdir(destination))
        throw UpdateFailure(InstallFailed);
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    try {
        unpackInto(archive, topFolder, destination);
    } catch (...) {
        // Both archive handles are already freed by the time this runs, so the writer adds nothing
        // after the removal.
        QDir(destination).removeRecursively();
        throw;
    }
}

} // namespace talvo::update
