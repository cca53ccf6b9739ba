#pragma once

// This process's memory as the kernel counts it, for the benchmarks that
// measure it.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace talvo::test {

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; -1 when unknown.
inline qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets the peak resident size ("VmHWM:") start again from the current one.
inline void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace talvo::test
