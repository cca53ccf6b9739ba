// The update's download-and-verify path on a 100 MiB archive served over
// loopback by a child process (so the server's work and memory are not
// counted here; it sends the file with sendfile(), as a web server does,
// because the test fake's socket writes cap out near 90 MiB/s): the archive
// is streamed to disk and hashed as it arrives, then its size and SHA-256
// are checked. Measured side by side with
// `sha256sum` on the same file:
//   - throughput: best of 3 runs, within 2x of sha256sum's time;
//   - memory: the peak resident size during a run minus the size before it,
//     under 16 MiB.
// Prints the figures and exits non-zero when a limit is missed.

#include "processmemory.h"
#include "updatedownload.h"
#include "updatefeed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvo;
using talvo::test::resetPeak;
using talvo::test::statusKiB;

namespace {

// Used three ways: the amount written to the archive, the size the download is told to expect, and
// the MiB in the printed rates. It has to stay a multiple of the 1 MiB block in main(), or the
// last block would overshoot it.
constexpr qint64 archiveBytes = 100 * 1024 * 1024;
constexpr int rounds = 3;
constexpr double maxRssGrowthMiB = 16;
constexpr double maxSlowdown = 2.0;

// The child: answers every GET on 127.0.0.1 with `file` (at most `maxRequests`
// times), and writes its port to `portFile`.
int serve(const QString &file, const QString &portFile)
{
    constexpr int maxRequests = 16;
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0)
        return 1;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, so bind() lets the kernel pick a free port and
    // getsockname() then reads the real number back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    // The port is written under a temporary name and then renamed, because the parent polls for
    // portFile and reads it as soon as it exists. Writing it in place could let the parent see an
    // empty or partial number.
    QFile port(portFile + QStringLiteral(".tmp"));
    port.open(QIODevice::WriteOnly);
    port.write(QByteArray::number(ntohs(address.sin_port)));
    port.close();
    port.rename(portFile);

    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            QByteArray::number(qint64(st.st_size)) + "\r\nConnection: close\r\n\r\n";
    for (int served = 0; served < maxRequests; ++served) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return 1;
        QByteArray request;
        char buffer[4096];
        // Reads up to the blank line that ends the request header. The request's content is not
        // examined, so whatever path is asked for gets the same file.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        if (::write(client, head.constData(), size_t(head.size())) == head.size()) {
            // sendfile() advances this offset and leaves the position of `in` alone, so one
            // descriptor serves each request from byte 0. One call may send less than asked, hence
            // the loop; it stops at the end of the file, or when a call returns 0 or an error.
            off_t offset = 0;
            while (offset<st.st_size && ::sendfile(client, in, &offset, size_t(st.st_size - offset))> 0) {}
        }
        ::close(client);
    }
    return 0;
}

// Wall time including process start-up; the printed digest is not read. Waits without a time
// limit.
double sha256sumSeconds(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {file});
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The benchmark starts its own executable again as the server, and this branch is where that
    // child leaves main().
    if (args.size() == 4 && args.at(1) == QLatin1String("--serve"))
        return serve(args.at(2), args.at(3));

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("archive"));
    QByteArray sha;
    {
        QFile out(archive);
        out.open(QIODevice::WriteOnly);
        update::Sha256 hash;
        // The archive is written and hashed block by block, so it is not held in memory whole:
        // 104857600 / 1048576 gives 100 blocks, each filled as 262144 quint32 values.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < archiveBytes; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            out.write(block);
            hash.add(block);
        }
        sha = hash.finish();
    }

    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), archive, portFile});
    QElapsedTimer waiting;
    waiting.start();
    // Polls every 20 ms for up to 30 s. A timeout is not tested here; it shows up as the open()
    // below failing.
    while (!QFile::exists(portFile) && waiting.elapsed() < 30000)
        QThread::msleep(20);
    QFile port(portFile);
    if (!port.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_update: the server did not start\n");
        return 1;
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/archive").arg(QString::fromLatin1(port.readAll())));

    QNetworkAccessManager *network = update::makeNetwork(&app);
    sha256sumSeconds(archive); // warm the page cache
    // Starting values far above a real run time, so the first std::min() replaces them.
    double bestHash = 1e9;
    double bestDownload = 1e9;
    double worstGrowthMiB = 0;
    bool verified = true;
    for (int round = 0; round < rounds; ++round) {
        // The reference is timed again in each round, next to the download, so both figures come
        // from similar machine conditions.
        bestHash = std::min(bestHash, sha256sumSeconds(archive));

        const QString target = dir.filePath(QStringLiteral("download-%1").arg(round));
        // The baseline is read before the peak is reset, so the VmHWM read after the download
        // covers this round and not the earlier setup.
        const qint64 before = statusKiB("VmRSS:");
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        std::optional<QString> failure;
        // Everything is passed as a parameter, since parameters live in the coroutine frame while
        // captures would die with the temporary lambda at the first suspension. `done` and
        // `failure` point at locals of this round, which the loop below keeps alive until the
        // coroutine finishes. Nothing awaits the returned task, so an exception is turned into
        // text here.
        [](QNetworkAccessManager *network, QUrl url, QByteArray sha, QString target, bool *done,
           std::optional<QString> *failure) -> QCoro::Task<> {
            try {
                co_await update::downloadVerified(network, url, archiveBytes, sha, target, {}, {});
            } catch (const std::exception &e) {
                *failure = QString::fromUtf8(e.what());
            }
            *done = true;
        }(network, url, sha, target, &done, &failure);
        // The download advances through events on this thread, so they must be processed here for
        // `done` to become true.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const double seconds = timer.nsecsElapsed() / 1e9;
        // Both readings are in KiB: a rise of 10240 gives 10 MiB.
        const double growthMiB = (statusKiB("VmHWM:") - before) / 1024.0;
        QFile::remove(target);
        // Leaves the loop instead of returning, so the server is still stopped below.
        if (failure) {
            std::fprintf(stderr, "bench_update: %s\n", qPrintable(*failure));
            verified = false;
            break;
        }
        // Time keeps the best round to filter out noise, while memory keeps the worst, so a single
        // round over the limit counts.
        bestDownload = std::min(bestDownload, seconds);
        worstGrowthMiB = std::max(worstGrowthMiB, growthMiB);
    }
    // The child waits in accept() until its request limit is reached, so it is killed rather than
    // left to exit.
    server.kill();
    server.waitForFinished();
    if (!verified)
        return 1;

    const double mib = archiveBytes / (1024.0 * 1024.0);
    // Below 1 means faster than sha256sum. With 0.25 s for the hash, a 0.40 s download gives 1.6
    // and passes; 0.55 s gives 2.2 and fails.
    const double ratio = bestDownload / bestHash;
    std::printf("update download and verify, %.0f MiB archive over loopback (best of %d):\n", mib, rounds);
    std::printf("  sha256sum on the file:      %7.3f s  %7.0f MiB/s\n", bestHash, mib / bestHash);
    std::printf("  download, write and verify: %7.3f s  %7.0f MiB/s  (%.2fx sha256sum; limit %.1fx)\n", bestDownload,
                mib / bestDownload, ratio, maxSlowdown);
    std::printf("  resident size growth:       %7.1f MiB (limit %.0f MiB)\n", worstGrowthMiB, maxRssGrowthMiB);
    // The time limit is inclusive and the memory limit is not: a ratio of exactly 2.0 passes, a
    // growth of exactly 16 MiB fails.
    const bool ok = ratio <= maxSlowdown && worstGrowthMiB < maxRssGrowthMiB;
    std::printf("  %s\n", ok ? "within limits" : "OVER A LIMIT");
    return ok ? 0 : 1;
}
