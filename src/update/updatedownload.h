#pragma once

#include "canceltoken.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QObject;

namespace talvo::update {

// The network access of the update engine: keeps no cookies, caches
// nothing, never follows a redirect from https to http, and gives up on a
// transfer that stalls for a minute.
QNetworkAccessManager *makeNetwork(QObject *parent);

// Fetches a small body whole (the feed, its signature). Throws
// UpdateFailure(`unreachable`) for a transport failure, a body over `cap`
// bytes or a body that has not ended `deadline` after the request,
// UpdateFailure(`refused`) for a status outside 200..299 (its page is not
// read), Cancelled.
QCoro::Task<QByteArray> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 cap,
                                   std::chrono::milliseconds deadline, int unreachable, int refused,
                                   CancelToken cancel);

// Bytes fetched so far and the expected total.
using Progress = std::function<void(qint64 received, qint64 total)>;

// Streams `url` into `file` (made new, readable by this user only), hashing
// the bytes as they arrive, so memory stays flat whatever the size. The body
// must be exactly `size` bytes with the SHA-256 `sha256`. Throws
// UpdateFailure: DownloadFailed (transport failure, status outside
// 200..299; its page is not read), WrongSize (more or fewer bytes), WrongHash, InstallFailed (the
// file cannot be written); or Cancelled. `progress` is told about every
// percent and at the end. The file is removed on failure.
QCoro::Task<> downloadVerified(QNetworkAccessManager *network, QUrl url, qint64 size, QByteArray sha256, QString file,
                               Progress progress, CancelToken cancel);

} // namespace talvo::update
