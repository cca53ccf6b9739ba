#pragma once

#include <QString>

namespace talvo {

// Whether a running copy of Talvo uses a version folder of the per-user
// install (`<root>/<version>-<build>/`). This is the one place that decides
// it; scripts/lib/release.sh asks the same question the same way with
// flock(1).
//
// The rule: every running copy holds a shared flock on its own program file
// (`/proc/self/exe`, which is `<folder>/bin/talvo` for a copy started from
// the install) from its start until it ends, however it ends. A version
// folder is in use while an exclusive flock on its `bin/talvo` (a regular
// file, not a link) cannot be had without waiting. Whoever removes a version
// folder takes that exclusive lock first and keeps it until the folder is
// gone, so a copy never starts from a folder half removed; a folder whose
// lock it cannot have stays. Asking holds the exclusive lock for a moment
// only: a copy that starts meanwhile waits that moment out.
//
// A lock, not a list of process ids: it ends with the process (a crash or a
// kill included), it is the same whatever runtime folder, environment or
// path the copy was started with, and it names the very file the copy runs.
namespace runningcopy {

// The program file of a version folder, relative to it.
inline constexpr char programPath[] = "bin/talvo";

// The shared lock of this process on its own program file, for as long as
// the object lives (a start makes one and keeps it to the end).
class ProgramHold {
public:
    ProgramHold();
    ~ProgramHold();
    ProgramHold(const ProgramHold &) = delete;
    ProgramHold &operator=(const ProgramHold &) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Whether a running copy uses the version folder `folder` (an absolute path).
bool isInUse(const QString &folder);

// Removes the version folder `folder` (everything in it; links inside are
// removed, never followed) unless a running copy uses it. True when it is
// gone afterwards (or was not there); false when it stays.
bool removeUnlessInUse(const QString &folder);

} // namespace runningcopy

} // namespace talvo
