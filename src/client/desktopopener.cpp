#include "desktopopener.h"

#include "waker.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace talvo {

QCoro::Task<bool> openOnDesktop(QUrl url)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        co_return QDesktopServices::openUrl(url);
    // It deletes itself once it ends, and nothing ends it before: xdg-open
    // may wait for the application it started until that is closed, long
    // after, and quitting Talvo does not close it.
    auto *process = new QProcess;
    process->setProgram(program);
    // A file goes as its (absolute) path, which every opener takes.
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    // What it says repeats the address or the path: nothing of it reaches
    // the app's output or its log.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    Waker ended;
    bool started = true;
    QObject::connect(process, &QProcess::finished, &ended, [&ended] { ended.wake(); });
    QObject::connect(process, &QProcess::errorOccurred, &ended, [&ended, &started](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            started = false;
            ended.wake();
        }
    });
    process->start();
    co_await ended.wait();
    QObject::disconnect(process, nullptr, &ended, nullptr);
    const bool opened = started && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->deleteLater();
    co_return opened;
}

} // namespace talvo
