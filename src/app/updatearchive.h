#pragma once

#include <QString>

namespace talvo::update {

// Unpacks the release archive at `archive` (tar, compressed with zstd, gzip or
// xz) into `destination`, a folder that must not exist yet. Every entry must
// lie under `topFolder/`, which is left out. Refused (UpdateFailure
// BadArchive, and `destination` removed): an absolute path, a ".." component,
// an entry outside `topFolder`, a symbolic link whose target is absolute or
// leaves the folder, a hard link, a device, FIFO or socket, an unreadable
// archive. Write errors throw UpdateFailure InstallFailed. Files keep their
// permission bits without set-id ones and never their owner.
void unpackArchive(const QString &archive, const QString &topFolder, const QString &destination);

// Where an archive entry goes: `inside` is its path below `topFolder`
// ("bin/talvo"), empty for the top folder itself; `ok` is false when the path
// is absolute, has a ".." component or lies outside `topFolder`.
struct EntryPath {
    bool ok = false;
    QString inside; // relative to the top folder; empty for the folder itself
};
EntryPath entryPath(const QString &path, const QString &topFolder);
// Whether a symbolic link at `inside` (relative to the top folder) pointing
// at `target` stays inside the top folder, read lexically.
bool linkStaysInside(const QString &inside, const QString &target);

} // namespace talvo::update
