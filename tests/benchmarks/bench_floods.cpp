// Memory when the network is faster than the main thread: the fake service,
// on a thread of its own, sends as fast as the connection takes it while the
// main thread is busy 20 ms of every 25 (as when it lays out and draws a
// long transcript). For each kind of reply the app reads, the peak resident
// size during the flood minus the size before it:
//   - a chat stream of activity lines, for 8 s;
//   - an API reply without end (the body cap ends it);
//   - a chat picture and a picture from another host without end (the same);
//   - a 256 MiB library file, downloaded into the preview folder;
//   - an update feed without end, and one that answers 500 with a body
//     without end.
// Goal for each: at most 64 MiB (the 16 MiB cap of one body, what reading it
// costs, and the network layer's bounded buffer). A case stops once it has
// grown by 1 GiB, so that a regression cannot take the machine with it.
// A case that should end by itself (a cap, the end of the file) and has not
// within its time, or a chat stream that is no longer open at the end,
// measured nothing: a miss too. Prints each figure with "goal met" or "GOAL
// NOT MET" and exits non-zero when a goal is missed.

#include "apiclient.h"
#include "chatmodel.h"
#include "fakeservice.h"
#include "imageloader.h"
#include "librarymodel.h"
#include "memorytokenstore.h"
#include "processmemory.h"
#include "servicethread.h"
#include "updatedownload.h"
#include "updatefeed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;
using talvo::test::resetPeak;
using talvo::test::ServiceThread;
using talvo::test::statusKiB;

namespace {

constexpr double goalMiB = 64;
constexpr qint64 guardKiB = qint64(1024) * 1024; // a case stops at 1 GiB of growth
bool g_ok = true;

// A piece of the flood: whole lines, 64 KiB or so.
QByteArray linesOf(const QByteArray &line)
{
    QByteArray piece;
    while (piece.size() < qsizetype(64) * 1024)
        piece += line + '\n';
    return piece;
}

// One case: `start` begins the reading, which sets `done` when it ends by
// itself (and says how in `outcome`); the main thread is kept busy
// meanwhile. It runs for at most `seconds`, or until it has grown by the
// guard; then `cancel` ends it.
struct Case {
    const char *name;
    double seconds = 8;
    bool endsByItself = true;
};

void measure(const Case &c, ServiceThread &service,
             const std::function<void(CancelToken, bool *done, QString *outcome)> &start)
{
    const auto flooded = [&service] {
        qint64 bytes = 0;
        service.run([&bytes](FakeService &s) { bytes = s.flooded(); });
        return bytes;
    };
    // Whatever the last case freed stays with the allocator: start each one
    // from the current size.
    QThread::msleep(200);
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    CancelToken cancel;
    bool done = false;
    bool guarded = false;
    QString outcome;
    QTimer busy;
    busy.setInterval(25);
    QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(20); });
    busy.start();
    QElapsedTimer clock;
    clock.start();
    start(cancel, &done, &outcome);
    while (!done && clock.elapsed() < qint64(c.seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        if (statusKiB("VmRSS:") - before > guardKiB) {
            guarded = true;
            break;
        }
    }
    busy.stop();
    const bool ended = done;
    const double peakMiB = (statusKiB("VmHWM:") - before) / 1024.0;
    const double sentMiB = flooded() / (1024.0 * 1024.0);
    cancel.cancel();
    QElapsedTimer settle;
    settle.start();
    while (c.endsByItself && !done && settle.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    const bool unended = c.endsByItself && !ended;
    const bool met = !guarded && !unended && peakMiB <= goalMiB;
    g_ok = g_ok && met;
    std::printf("  %-44s %8.1f MiB in %4.1f s%s%s (goal <= %.0f MiB): %s\n", c.name, peakMiB, clock.elapsed() / 1000.0,
                guarded ? " (stopped at the 1 GiB guard)" : "", unended ? " (DID NOT END)" : "", goalMiB,
                met ? "goal met" : "GOAL NOT MET");
    std::printf("  %-44s %.1f MiB sent by the service%s%s\n", "", sentMiB, outcome.isEmpty() ? "" : ", ",
                qPrintable(outcome));
    std::fflush(stdout);
}

// Ends with the description of what `task` threw, or "finished".
template<typename T>
QCoro::Task<> noteEnd(QCoro::Task<T> task, bool *done, QString *outcome)
{
    try {
        co_await std::move(task);
        *outcome = QStringLiteral("ended: finished");
    } catch (const std::exception &e) {
        *outcome = QStringLiteral("ended: ") + describe(e);
    }
    *done = true;
}

void chatStream()
{
    const QByteArray piece = linesOf(R"({"type":"activity","activity":{"kind":"thinking"}})");
    ServiceThread service([piece](FakeService &s) {
        s.setRecording(false);
        s.set("GET", "/api/v1/chat",
              Reply::json(QJsonValue(QJsonObject{{"sessionId", "s1"}, {"messages", QJsonArray()}, {"cursor", "c0"}})));
        s.set("GET", "/api/v1/chat/stream", Reply::stream({}, true));
        QObject::connect(&s, &FakeService::streamOpened, &s, [&s, piece] { s.flood(piece); });
    });
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));
    api.setToken(QStringLiteral("tok"));
    ChatModel chat(&api);
    measure({"chat stream of activity lines, 8 s", 8, false}, service,
            [&](CancelToken, bool *, QString *) { chat.openChat(); });
    std::printf("  %-44s %s\n", "",
                chat.isStreaming() ? "streaming at the end" : "NOT STREAMING at the end: GOAL NOT MET");
    g_ok = g_ok && chat.isStreaming();
    chat.disconnect();
}

// One route that answers `reply` and floods it with `piece`.
std::unique_ptr<ServiceThread> flooding(const QByteArray &path, Reply reply, QByteArray piece, qint64 total = -1)
{
    return std::make_unique<ServiceThread>([=](FakeService &s) {
        s.setRecording(false);
        s.set("GET", path, reply);
        QObject::connect(&s, &FakeService::streamOpened, &s, [&s, piece, total] { s.flood(piece, {}, total); });
    });
}

void apiReply()
{
    auto service = flooding("/api/v1/agent/customize", Reply::stream({}, true), QByteArray(qsizetype(64) * 1024, ' '));
    APIClient api(service->origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));
    measure({"API reply without end"}, *service, [&](CancelToken cancel, bool *done, QString *outcome) {
        noteEnd(api.send("GET", "/api/v1/agent/customize", {}, std::nullopt, {}, cancel), done, outcome);
    });
}

void pictures()
{
    {
        auto service =
            flooding("/api/v1/agent/media/images/p1", Reply::stream({}, true).header("Content-Type", "image/png"),
                     QByteArray(qsizetype(64) * 1024, 'x'));
        APIClient api(service->origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));
        ImageLoader loader;
        measure({"chat picture without end"}, *service, [&](CancelToken cancel, bool *done, QString *outcome) {
            [](ImageLoader *loader, APIClient *api, CancelToken cancel, bool *done, QString *outcome) -> QCoro::Task<> {
                const auto result = co_await loader->loadFromService(
                    api, QStringLiteral("/api/v1/agent/media/images/p1"), ImageOptions{}, cancel);
                *outcome = result.loaded() ? QStringLiteral("ended: loaded") : QStringLiteral("ended: no picture");
                *done = true;
            }(&loader, &api, cancel, done, outcome);
        });
    }
    {
        auto service = flooding("/logo.png", Reply::stream({}, true), QByteArray(qsizetype(64) * 1024, 'x'));
        ImageLoader loader;
        const QUrl url = service->origin().resolved(QUrl(QStringLiteral("/logo.png")));
        measure(
            {"picture from another host without end"}, *service, [&](CancelToken cancel, bool *done, QString *outcome) {
                [](ImageLoader *loader, QUrl url, CancelToken cancel, bool *done, QString *outcome) -> QCoro::Task<> {
                    const auto result = co_await loader->load(url, ImageOptions{}, cancel);
                    *outcome = result.loaded() ? QStringLiteral("ended: loaded") : QStringLiteral("ended: no picture");
                    *done = true;
                }(&loader, url, cancel, done, outcome);
            });
    }
}

void libraryFile()
{
    constexpr qint64 size = qint64(256) * 1024 * 1024;
    auto service = flooding("/api/v1/ula/files/content",
                            Reply::stream({}, true).header("Content-Type", "application/octet-stream"),
                            QByteArray(qsizetype(64) * 1024, 'x'), size);
    APIClient api(service->origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));
    LibraryModel library(&api);
    LibraryEntry entry;
    entry.name = QStringLiteral("big.bin");
    entry.path = QStringLiteral("big.bin");
    entry.kind = QStringLiteral("file");
    measure({"a 256 MiB library file", 60}, *service, [&](CancelToken cancel, bool *done, QString *outcome) {
        [](LibraryModel *library, LibraryEntry entry, CancelToken cancel, bool *done,
           QString *outcome) -> QCoro::Task<> {
            try {
                const QUrl file = co_await library->download(entry, cancel);
                *outcome = QStringLiteral("ended: %1 MiB written").arg(QFileInfo(file.toLocalFile()).size() >> 20);
                QFile::remove(file.toLocalFile());
            } catch (const std::exception &e) {
                *outcome = QStringLiteral("ended: ") + describe(e);
            }
            *done = true;
        }(&library, entry, cancel, done, outcome);
    });
}

void updateFeed()
{
    QNetworkAccessManager *network = update::makeNetwork(qApp);
    for (const int status : {200, 500}) {
        Reply reply = Reply::stream({}, true);
        reply.status = status;
        auto service = flooding("/feed.json", reply, QByteArray(qsizetype(64) * 1024, ' '));
        const QUrl url = service->origin().resolved(QUrl(QStringLiteral("/feed.json")));
        const QByteArray name = status == 200 ? "update feed without end" : "update feed, 500 without end";
        measure({name.constData()}, *service, [&](CancelToken cancel, bool *done, QString *outcome) {
            noteEnd(update::fetchBytes(network, url, qint64(1024) * 1024, {}, update::FeedUnreachable,
                                       update::FeedRefused, cancel),
                    done, outcome);
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Previews land in a folder of their own, removed at the end.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QGuiApplication app(argc, argv);
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--benchmark_filter="))) {
            const QRegularExpression filter(arg.mid(int(qstrlen("--benchmark_filter="))));
            if (!filter.match(QStringLiteral("Floods")).hasMatch())
                return 0;
        }
    }
    std::printf("memory while the service sends faster than the main thread reads (peak RSS growth)\n");
    chatStream();
    apiReply();
    pictures();
    libraryFile();
    updateFeed();
    return g_ok ? 0 : 1;
}
