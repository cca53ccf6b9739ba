#include "runningcopy.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::runningcopy {

namespace {

// The program file of `folder`, opened for its lock: -1 with `missing` when
// there is none (no such file, or a link, a folder, a pipe in its place),
// -1 without it when it cannot be opened for another reason.
int openProgram(const QString &folder, bool *missing)
{
    *missing = false;
    const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1String(programPath));
    // Never waits (a pipe in its place) and never follows a link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *missing = true;
        return -1;
    }
    return fd;
}

// Takes the exclusive lock on an open program file without waiting.
bool lockAlone(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

ProgramHold::ProgramHold()
{
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Whoever asks whether the file is in use holds it alone for a moment:
    // that moment is waited out, never longer.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (errno != EWOULDBLOCK)
            break;
        ::usleep(5000);
    }
    ::close(fd);
}

ProgramHold::~ProgramHold()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool isInUse(const QString &folder)
{
    bool missing = false;
    const int fd = openProgram(folder, &missing);
    if (fd < 0)
        return !missing; // a file that cannot be asked counts as in use
    const bool alone = lockAlone(fd);
    ::close(fd);
    return !alone;
}

bool removeUnlessInUse(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) // a link or a file in a version folder's place: nothing runs from it
        return ::unlink(native.constData()) == 0;
    bool missing = false;
    const int fd = openProgram(folder, &missing);
    if (fd < 0 && !missing)
        return false;
    if (fd >= 0 && !lockAlone(fd)) {
        ::close(fd);
        return false;
    }
    // Held alone until the folder is gone: no copy takes the folder's lock
    // between the question and the removal.
    QDir(folder).removeRecursively();
    if (fd >= 0)
        ::close(fd);
    return ::lstat(native.constData(), &st) != 0;
}

} // namespace talvo::runningcopy
