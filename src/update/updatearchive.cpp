/*
 * Checks that the destination is new and its parent exists, creates the folder, then hands the
 * extraction to the update module's unpack function. A nonzero result from the module becomes the
 * UpdateFailure code unchanged, after the partial folder is removed.
 */
#include "updatearchive.h"

#include "updatefeed.h"
#include "updatekitloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace talvo::update {

void unpackArchive(const QString &archive, const QString &topFolder, const QString &givenDestination)
{
    const kit::Functions &functions = loadedKit();
    // Written through a path without symbolic links: libarchive refuses to
    // write through one.
    const QFileInfo given(givenDestination);
    const QString parent = QFileInfo(given.absolutePath()).canonicalFilePath();
    // The path is empty when the parent does not exist. exists() follows links, so a dangling link
    // is caught only by isSymLink().
    if (parent.isEmpty() || given.exists() || given.isSymLink())
        throw UpdateFailure(InstallFailed);
    const QString destination = parent + u'/' + given.fileName();
    if (!QDir().mkdir(destination))
        throw UpdateFailure(InstallFailed);
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    const int refused = functions.unpack(archive, topFolder, destination);
    if (refused != 0) {
        // mkdir above fails on an existing folder, so this deletes only what this call created.
        QDir(destination).removeRecursively();
        throw UpdateFailure(refused);
    }
}

} // namespace talvo::update
