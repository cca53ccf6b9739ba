#pragma once

#include <QString>

// The checks of a release archive's entry paths: plain functions that both
// the application and the update module (updatekit.h) use.

namespace talvo::update {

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
