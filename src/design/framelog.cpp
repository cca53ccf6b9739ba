/*
 * Appends timestamped memory readings to a log file. Both enabled and mark go through logFile,
 * whose descriptor is opened on first use and shared from then on; follow ties mark to a window's
 * frame swaps.
 */
#include "framelog.h"

#include <QQuickWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace talvo::framelog {

namespace {

int logFile()
{
    // Initialised once even if several threads arrive together. An unset or empty variable and a
    // failed open all give -1, which means the log is off for the rest of the run.
    static const int fd = [] {
        const char *path = std::getenv("TALVO_FRAME_LOG");
        if (!path || !*path)
            return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

// The value in kB of a "Name:   123 kB" line of /proc/self/status.
long statusField(const char *status, const char *name)
{
    const char *at = std::strstr(status, name);
    // strtol skips the blanks after the name and stops before "kB"; a missing field gives -1.
    return at ? std::strtol(at + std::strlen(name), nullptr, 10) : -1;
}

} // namespace

bool enabled()
{
    return logFile() >= 0;
}

void mark(const char *event)
{
    const int fd = logFile();
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char status[4096] = {};
    const int in = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        const ssize_t n = ::read(in, status, sizeof status - 1);
        // A failed read leaves an empty string, so both memory fields are logged as -1.
        status[n > 0 ? n : 0] = 0;
        ::close(in);
    }
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%s %lld %ld %ld\n", event,
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                                     statusField(status, "VmHWM:"), statusField(status, "VmRSS:"));
    if (length > 0) {
        ssize_t written = -1;
        do {
            // snprintf returns the length before truncation, so the cap at 159 keeps the write
            // inside the buffer.
            written = ::write(fd, line, size_t(std::min<int>(length, int(sizeof line) - 1)));
        } while (written < 0 && errno == EINTR);
    }
}

void follow(QQuickWindow *window)
{
    if (!window || !enabled())
        return;
    // Swaps may come from the render thread: the line is written there.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { mark("frame"); }, Qt::DirectConnection);
}

} // namespace talvo::framelog
