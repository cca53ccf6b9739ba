#include "updatedownload.h"

#include "exchange.h"
#include "updatefeed.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace talvo::update {

namespace {

PreparedRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return PreparedRequest{"GET", request, std::nullopt};
}

// Starts a GET and calls `onData` with each piece of a 2xx body as it comes;
// returns once the reply has ended. Throws UpdateFailure(`unreachable`) for a
// transport failure, when `onData` returns false or when the reply has not
// ended `deadline` after the request (none when zero), UpdateFailure(`refused`)
// for another status, Cancelled.
QCoro::Task<> get(QNetworkAccessManager *network, QUrl url, int unreachable, int refused,
                  std::chrono::milliseconds deadline, CancelToken cancel,
                  std::function<bool(const QByteArray &)> onData)
{
    cancel.throwIfCancelled();
    const std::unique_ptr<Exchange> reply = Exchange::open(network, requestFor(url), cancel);
    // The network's own time-out counts only silence: a sender that trickles
    // a byte now and then would hold the reply for ever.
    QTimer timeUp;
    timeUp.setSingleShot(true);
    QObject::connect(&timeUp, &QTimer::timeout, reply.get(), [exchange = reply.get()] {
        exchange->fail(TransportError(QStringLiteral("The request timed out."), QNetworkReply::TimeoutError));
    });
    if (deadline.count() > 0)
        timeUp.start(deadline);
    // Which fetch, for the log: the feed (or its signature) or the archive.
    const QString what = unreachable == FeedUnreachable ? QStringLiteral("the feed") : QStringLiteral("the archive");
    const QString address = addressForLog(url);
    int status = 0;
    bool accepted = false;
    bool stopped = false;
    try {
        co_await reply->headOfAnyStatus();
        status = reply->status();
        accepted = status >= 200 && status <= 299;
        // An error page is not read: nothing in it is used, and one that
        // comes slowly or without end would hold the reply.
        if (accepted)
            stopped = !co_await reply->readInto(std::move(onData));
    } catch (const Cancelled &) {
        throw;
    } catch (const Failure &f) {
        // The app's own sentence: the stack's text may hold the whole address.
        throw UpdateFailure(unreachable, what + QStringLiteral(" could not be fetched from ") + address +
                                             QStringLiteral(": ") + f.description());
    }
    if (!accepted)
        throw UpdateFailure(refused, what + QStringLiteral("'s server answered %1 for ").arg(status) + address);
    if (stopped)
        throw UpdateFailure(unreachable, what + QStringLiteral(" from ") + address +
                                             QStringLiteral(" is longer than the app reads"));
}

} // namespace

QNetworkAccessManager *makeNetwork(QObject *parent)
{
    auto *network = new QNetworkAccessManager(parent);
    network->setCache(nullptr);
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network->setTransferTimeout(60 * 1000);
    return network;
}

QCoro::Task<QByteArray> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 cap,
                                   std::chrono::milliseconds deadline, int unreachable, int refused, CancelToken cancel)
{
    QByteArray body;
    co_await get(network, std::move(url), unreachable, refused, deadline, std::move(cancel),
                 [&body, cap](const QByteArray &chunk) {
                     if (body.size() + chunk.size() > cap)
                         return false;
                     body += chunk;
                     return true;
                 });
    co_return body;
}

QCoro::Task<> downloadVerified(QNetworkAccessManager *network, QUrl url, qint64 size, QByteArray sha256, QString path,
                               Progress progress, CancelToken cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw UpdateFailure(InstallFailed, QStringLiteral("the download could not be written in the staging folder"));
    Sha256 hash;
    qint64 received = 0;
    qint64 reported = -1;
    bool tooLong = false;
    bool writeFailed = false;
    const qint64 step = std::max<qint64>(size / 100, 1);
    std::exception_ptr failure;
    try {
        co_await get(network, std::move(url), DownloadFailed, DownloadFailed, {}, cancel, [&](const QByteArray &chunk) {
            if (received + chunk.size() > size) {
                tooLong = true;
                return false;
            }
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                return false;
            }
            hash.add(chunk);
            received += chunk.size();
            if (progress && received - reported >= step) {
                reported = received;
                progress(received, size);
            }
            return true;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !file.flush())
        writeFailed = true;
    file.close();
    try {
        if (writeFailed)
            throw UpdateFailure(InstallFailed,
                                QStringLiteral("the download could not be written in the staging folder"));
        if (tooLong)
            throw UpdateFailure(WrongSize, QStringLiteral("the archive's size differs from the feed's: more "
                                                          "than the %1 bytes it announces came")
                                               .arg(size));
        if (failure)
            std::rethrow_exception(failure);
        if (received != size)
            throw UpdateFailure(
                WrongSize,
                QStringLiteral("the archive's size differs from the feed's: %1 bytes came of the %2 it announces")
                    .arg(received)
                    .arg(size));
        if (hash.finish() != sha256)
            throw UpdateFailure(WrongHash);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    if (progress && reported != received)
        progress(received, size);
}

} // namespace talvo::update
