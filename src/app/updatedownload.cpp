/*
 * Fetches update files over HTTP, either into memory up to a cap or into a new file checked
 * against a known size and SHA-256. Both ways go through get(), which streams a 2xx body to a
 * callback and turns transport failures and other statuses into the codes its caller chose. A
 * callback that returns false ends the transfer as a transport failure, so downloadVerified()
 * records its own reason in flags and looks at those first.
 */
#include "updatedownload.h"

#include "exchange.h"
#include "updatefeed.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <memory>

namespace talvo::update {

namespace {

// Bypasses the cache and cookies in both directions, and follows redirects except from https to
// http.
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
// transport failure or when `onData` returns false, UpdateFailure(`refused`)
// for another status, Cancelled.
QCoro::Task<> get(QNetworkAccessManager *network, QUrl url, int unreachable, int refused, CancelToken cancel,
                  std::function<bool(const QByteArray &)> onData)
{
    cancel.throwIfCancelled();
    const std::unique_ptr<Exchange> reply = Exchange::open(network, requestFor(url), cancel);
    bool accepted = false;
    bool stopped = false;
    try {
        co_await reply->headOfAnyStatus();
        accepted = reply->status() >= 200 && reply->status() <= 299;
        // An error page is read to its end, and not kept.
        std::function<bool(const QByteArray &)> sink = [&](const QByteArray &piece) {
            // For a 404, say, each piece is dropped and true returned, so the transfer ends
            // normally and the status decides the error below.
            return !accepted || onData(piece);
        };
        stopped = !co_await reply->readInto(std::move(sink));
    } catch (const Cancelled &) {
        // Passed on unchanged, so that callers can tell a cancelled transfer from a failed one.
        throw;
    } catch (const Failure &) {
        throw UpdateFailure(unreachable);
    }
    if (stopped)
        throw UpdateFailure(unreachable);
    if (!accepted)
        throw UpdateFailure(refused);
}

} // namespace

QNetworkAccessManager *makeNetwork(QObject *parent)
{
    auto *network = new QNetworkAccessManager(parent);
    network->setCache(nullptr);
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Milliseconds without any progress, not a limit on the whole transfer: a slow but steady
    // download may take longer.
    network->setTransferTimeout(60 * 1000);
    return network;
}

QCoro::Task<QByteArray> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 cap, int unreachable, int refused,
                                   CancelToken cancel)
{
    QByteArray body;
    co_await get(network, std::move(url), unreachable, refused, std::move(cancel),
                 [&body, cap](const QByteArray &chunk) {
                     // Tested before appending, so the body does not outgrow the cap: with a cap
                     // of 100 and 90 bytes held, 10 more are taken and 11 end the transfer.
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
    // NewOnly fails when the path exists. This throw lies outside the blocks below, so a file that
    // was already there is not removed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw UpdateFailure(InstallFailed);
    Sha256 hash;
    qint64 received = 0;
    // Below any real count, so that even an empty file gets its final report.
    qint64 reported = -1;
    bool tooLong = false;
    bool writeFailed = false;
    // About a hundred reports in all: every 50000 bytes for a size of 5000000, and at least one
    // byte apart for sizes under 100.
    const qint64 step = std::max<qint64>(size / 100, 1);
    std::exception_ptr failure;
    try {
        co_await get(network, std::move(url), DownloadFailed, DownloadFailed, cancel, [&](const QByteArray &chunk) {
            // Checked before writing, so the file does not grow past the expected size even if the
            // server goes on sending.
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
        // Held back so that the file is closed before it is removed, and so that the flags can
        // replace get()'s general DownloadFailed with the precise reason.
        failure = std::current_exception();
    }
    if (!failure && !file.flush())
        writeFailed = true;
    file.close();
    try {
        // The order decides which error is reported: the flags come before the stored exception
        // they caused, and the size before the hash, so a body cut short gives WrongSize.
        if (writeFailed)
            throw UpdateFailure(InstallFailed);
        if (tooLong)
            throw UpdateFailure(WrongSize);
        if (failure)
            std::rethrow_exception(failure);
        if (received != size)
            throw UpdateFailure(WrongSize);
        if (hash.finish() != sha256)
            throw UpdateFailure(WrongHash);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    // Reports the remainder that fell short of a full step, and only after the size and hash have
    // matched.
    if (progress && reported != received)
        progress(received, size);
}

} // namespace talvo::update
