#pragma once

#include "updatepaths.h"

#include <QString>

namespace talvo::update {

// Unpacks the release archive at `archive` (tar, compressed with zstd, gzip or
// xz) into `destination`, a folder that must not exist yet. Every entry must
// lie under `topFolder/`, which is left out. Refused (UpdateFailure
// BadArchive, and `destination` removed): an absolute path, a ".." component,
// an entry outside `topFolder`, a symbolic link whose target is absolute or
// leaves the folder, a hard link, a device, FIFO or socket, an unreadable
// archive. Write errors throw UpdateFailure InstallFailed. Files keep their
// permission bits without set-id ones and never their owner. The unpacking
// itself runs in the update module (updatekit.h); UpdateFailure MissingPart
// when it cannot be loaded.
void unpackArchive(const QString &archive, const QString &topFolder, const QString &destination);

} // namespace talvo::update
