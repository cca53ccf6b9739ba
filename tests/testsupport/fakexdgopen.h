#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace talvo::test {

// The desktop's opener as a test wants it: while this lives, PATH and
// XDG_RUNTIME_DIR are folders of its own, where the only program is an
// xdg-open that notes the address it was given and then runs `then` (a shell
// script: "exit 3" is xdg-open's "no method available"). install() changes
// what it does; remove() leaves no xdg-open at all.
class FakeXdgOpen {
public:
    explicit FakeXdgOpen(const QByteArray &then = "exit 0")
        : m_pathBefore(qgetenv("PATH")),
          m_runtimeBefore(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("PATH", QFile::encodeName(m_bin.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        install(then);
    }
    ~FakeXdgOpen()
    {
        qputenv("PATH", m_pathBefore);
        qputenv("XDG_RUNTIME_DIR", m_runtimeBefore);
    }
    FakeXdgOpen(const FakeXdgOpen &) = delete;
    FakeXdgOpen &operator=(const FakeXdgOpen &) = delete;

    // Only the shell's own commands: PATH holds nothing else.
    bool install(const QByteArray &then)
    {
        QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"${0%/*}/asked\"\n" + then + "\n");
        script.close();
        return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool remove() { return QFile::remove(m_bin.filePath(QStringLiteral("xdg-open"))); }

    // The addresses it was asked to open, in order.
    QStringList asked() const
    {
        QFile file(m_bin.filePath(QStringLiteral("asked")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void forgetAsked() { QFile::remove(m_bin.filePath(QStringLiteral("asked"))); }

private:
    QByteArray m_pathBefore;
    QByteArray m_runtimeBefore;
    QTemporaryDir m_bin;
    QTemporaryDir m_runtime;
};

} // namespace talvo::test
