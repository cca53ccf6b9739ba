#pragma once

#include "failure.h"

#include <QString>
#include <optional>

namespace talvo {

// The copies of library files fetched for a preview. They live in one private
// folder (0700) under the user's cache directory, each copy in a folder of its
// own; a copy goes when its preview closes, and whatever is left is cleared at
// start and at quit. Main thread only.
class PreviewFiles {
public:
    // "<cache>/previews", made private; empty when it cannot be made safe (a
    // symbolic link or someone else's folder there is never used).
    static QString root();
    // A new private folder for one copy, inside root(); empty on failure.
    static QString newFolder();
    // Removes a copy and its folder. Only copies inside root() are touched.
    static void remove(const QString &localFile);
    // Removes every copy, and those that earlier versions left in the
    // runtime directory.
    static void clearAll();
    // The bytes free where copies are written; nullopt when unknown.
    static std::optional<qint64> freeBytes();

    // Makes `path` a folder only this user can enter, or says it cannot.
    static bool makePrivateDir(const QString &path);
};

// A file is larger than the free space left for previews.
class NoRoomForPreview : public Failure {
public:
    NoRoomForPreview();
};

} // namespace talvo
