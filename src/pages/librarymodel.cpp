/*
 * Lists folders, uploads, deletes and fetches library files over the HTTP API as coroutines, and
 * keeps entries and error texts per folder, signalling after each change. Upload and delete both
 * end in load, so the list comes from the server again. File contents travel through transfer,
 * while listing and delete use the client's own send calls. Failures of listing, upload and delete
 * are caught and turned into text; download passes them to its caller. The model or the client can
 * be destroyed while a coroutine waits, so QPointer guards are checked before members are used
 * again.
 */
#include "librarymodel.h"

#include "apierror.h"
#include "failure.h"
#include "previewfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <memory>

namespace talvo {

namespace {

const QString filesPath = QStringLiteral("/api/v1/ula/files");

// Rethrows the stored exception to get its type back. The pointer must not be null, so callers
// test it first.
QString describeCurrent(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return APIError::fallbackMessage();
    }
}

// Sends a prepared request on the client's session and waits for its end.
// A 2xx body goes to `sink` when there is one (else it is dropped); any other
// status throws APIError made from the body. Throws TransportError or
// Cancelled like the JSON send. No token is rotated from these replies.
// A body that declares or grows past `room` bytes throws NoRoomForPreview.
QCoro::Task<> transfer(QPointer<APIClient> api, PreparedRequest prepared, std::optional<QByteArray> body, QFile *sink,
                       CancelToken cancel, std::optional<qint64> room = std::nullopt)
{
    // The client is held weakly, and a session that has gone counts as a cancellation.
    if (!api)
        throw Cancelled();
    cancel.throwIfCancelled();
    prepared.body = std::move(body);
    const std::unique_ptr<Exchange> reply = api->exchange(std::move(prepared), cancel);
    co_await reply->head();
    if (sink && room) {
        // A missing or unreadable length leaves this false, and then only the running count below
        // enforces the limit.
        bool declared = false;
        const qint64 length = reply->header("content-length").toLongLong(&declared);
        if (declared && length > *room)
            throw NoRoomForPreview();
    }
    qint64 written = 0;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await reply->next();
        if (!chunk)
            break;
        // Even an unwanted body is read to its end, so the caller resumes only when the exchange
        // is over.
        if (!sink)
            continue;
        // Counted before writing, so the chunk that would cross the limit never reaches the file.
        // A body of exactly `room` bytes still passes.
        written += chunk->size();
        if (room && written > *room)
            throw NoRoomForPreview();
        // A short write counts as a failure too, since the copy would have a hole in it.
        if (sink->write(*chunk) != chunk->size()) {
            const QString error = sink->errorString();
            // A full disk is said in one sentence.
            const auto free = PreviewFiles::freeBytes();
            if (room && free && *free < qint64(1024) * 1024)
                throw NoRoomForPreview();
            throw Failure(error);
        }
    }
    // A client lost during the last wait makes even a complete body count as cancelled.
    if (!api)
        throw Cancelled();
}

} // namespace

LibraryModel::LibraryModel(APIClient *api, QObject *parent) : QObject(parent), m_api(api) {}

LibraryModel::~LibraryModel() = default;

// The folder's entries are left alone, so an earlier listing stays available beside the error.
void LibraryModel::setError(const QString &folder, const QString &text)
{
    m_errors.insert(folder, text);
    emit errorsChanged(folder);
}

void LibraryModel::setFailure(const QString &folder, const QString &text)
{
    // Empty text removes the key instead of storing a blank, so having a key means there is a
    // failure to show.
    if (text.isEmpty())
        m_failures.remove(folder);
    else
        m_failures.insert(folder, text);
    emit failuresChanged(folder);
}

void LibraryModel::dismissFailure(const QString &folder)
{
    // Without a stored failure nothing is signalled.
    if (m_failures.contains(folder))
        setFailure(folder, QString());
}

QString LibraryModel::endlessListingText()
{
    return tr("The folder listing did not come to an end.");
}

// A listing already running keeps the bounds it copied at its start.
void LibraryModel::setListingBounds(int pages, qint64 entries)
{
    m_maxPages = pages;
    m_maxEntries = entries;
}

// Gathers all pages in a local list and stores them only after the last one, so a failure midway
// discards the partial result and keeps the previous list.
QCoro::Task<> LibraryModel::load(QString folder, CancelToken cancel)
{
    QPointer<LibraryModel> self(this);
    QPointer<APIClient> api = m_api;
    QList<LibraryEntry> collected;
    std::optional<QString> cursor;
    // Every cursor of this listing: one handed out again means the pages go
    // round in a circle.
    QSet<QString> seen;
    int pages = 0;
    const int maxPages = m_maxPages;
    const qint64 maxEntries = m_maxEntries;
    std::exception_ptr failure;
    try {
        for (;;) {
            if (!api)
                throw Cancelled();
            Query query{{QStringLiteral("path"), folder}, {QStringLiteral("limit"), QStringLiteral("500")}};
            if (cursor)
                query.append({QStringLiteral("cursor"), cursor});
            LibraryPage page =
                co_await api->sendDecoded<LibraryPage>("GET", filesPath, query, std::nullopt, {}, cancel);
            if (!self)
                co_return;
            ++pages;
            // Tested before the page is added. With the default bounds, 200 full pages of 500 make
            // exactly 100,000 entries and pass; one entry more ends the listing with an error.
            if (collected.size() + page.entries.size() > maxEntries)
                throw Failure(endlessListingText());
            collected += page.entries;
            if (!page.nextCursor)
                break;
            // Reached only when another page is offered, so a listing that ends exactly on the
            // last allowed page succeeds.
            if (seen.contains(*page.nextCursor) || pages >= maxPages)
                throw Failure(endlessListingText());
            seen.insert(*page.nextCursor);
            cursor = page.nextCursor;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked outside the try as well, because an exception skips the check inside the loop.
    if (!self)
        co_return;
    if (failure) {
        setError(folder, describeCurrent(failure));
        co_return;
    }
    library::sort(collected);
    m_entries.insert(folder, collected);
    emit entriesChanged(folder);
    m_errors.remove(folder);
    emit errorsChanged(folder);
}

// Needs no guard on the model: after the wait it uses only locals and parameters, which live in
// the coroutine's frame.
QCoro::Task<QUrl> LibraryModel::download(LibraryEntry entry, CancelToken cancel)
{
    QPointer<APIClient> api = m_api;
    if (!api)
        throw Cancelled();
    // Only the last piece of the name is used, so the copy cannot land
    // outside its directory.
    const auto fileName = library::copyFileName(entry.name);
    if (!fileName)
        throw Failure(QStringLiteral("The file has no usable name."));
    const Query query{{QStringLiteral("path"), entry.path}, {QStringLiteral("download"), QStringLiteral("1")}};
    PreparedRequest prepared = api->makeRequest("GET", QStringLiteral("/api/v1/ula/files/content"), query);

    // A file that cannot fit is not fetched at all.
    const std::optional<qint64> room = PreviewFiles::freeBytes();
    // An entry of unknown size passes here and is held to the same limit by transfer as its bytes
    // arrive.
    if (room && entry.size && *entry.size > *room)
        throw NoRoomForPreview();
    const QString dir = PreviewFiles::newFolder();
    if (dir.isEmpty())
        throw Failure(tr("The folder for previews could not be created."));
    QFile file(dir + u'/' + *fileName);
    // NewOnly refuses to open over an existing file, and the permissions let only the owner read
    // the copy.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = file.errorString();
        PreviewFiles::remove(file.fileName());
        throw Failure(error);
    }
    std::exception_ptr failure;
    try {
        co_await transfer(api, prepared, std::nullopt, &file, cancel, room);
        // QFile buffers its writes, so an error may show up only when the buffer is flushed.
        if (!file.flush())
            throw Failure(file.errorString());
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed first, so the file is no longer open when it is removed or its location is handed
    // out.
    file.close();
    if (failure) {
        PreviewFiles::remove(file.fileName());
        std::rethrow_exception(failure);
    }
    co_return QUrl::fromLocalFile(file.fileName());
}

QString LibraryModel::newUploadId()
{
    return QStringLiteral("up_") + QUuid::createUuid().toString(QUuid::Id128);
}

QString LibraryModel::uploadName(const QUrl &file)
{
    QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    // "/home/docs/" gives "docs"; without the trimming, the piece after the last slash would be
    // empty.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path.section(u'/', -1);
}

void LibraryModel::removeUploading(const QUrl &file)
{
    m_uploading.removeAll(uploadName(file));
    emit uploadingChanged();
}

QCoro::Task<> LibraryModel::upload(QList<QUrl> files, QString folder)
{
    QPointer<LibraryModel> self(this);
    dismissFailure(folder);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QUrl &file = files.at(i);
        // Files go one at a time and a failed one does not stop the rest. The folder holds a
        // single failure text, so a later failure replaces an earlier one.
        co_await uploadFile(file, folder);
        if (!self)
            co_return;
    }
    co_await load(folder);
}

QCoro::Task<> LibraryModel::uploadFile(QUrl file, QString folder)
{
    QPointer<LibraryModel> self(this);
    // Taken before the checks, so that even a rejected URL has a name for its failure text.
    const QString name = uploadName(file);
    m_uploading.append(name);
    emit uploadingChanged();

    std::exception_ptr failure;
    try {
        if (!file.isLocalFile())
            throw Failure(QStringLiteral("It is not a file on this computer."));
        const QString local = file.toLocalFile();
        if (QFileInfo(local).isDir())
            throw Failure(QStringLiteral("It is a folder, not a file."));
        QFile source(local);
        if (!source.open(QIODevice::ReadOnly))
            throw Failure(source.errorString());
        // Each part is read from the file when it is sent, so a large file
        // never sits in memory whole.
        const qint64 size = source.size();
        // 8,000,000 bytes make 3 parts, at offsets 0, 3,670,016 and 7,340,032, the last one
        // 659,968 bytes long. An empty file still makes one part with no bytes, which carries the
        // `last` mark.
        const qint64 parts = partCount(size);
        // One id for all parts of this file; another attempt gets a new one.
        const QString uploadId = newUploadId();
        for (qint64 k = 0; k < parts; ++k) {
            const qint64 offset = k * chunkSize;
            const qint64 length = std::min(chunkSize, size - offset);
            QByteArray bytes;
            if (length > 0) {
                if (!source.seek(offset))
                    throw Failure(source.errorString());
                bytes = source.read(length);
                // The size was taken once at the start, so a file that has shrunk since then gives
                // a short read here.
                if (bytes.size() != length)
                    throw Failure(QStringLiteral("The file changed while it was read."));
            }
            // Looked up again for each part, as the client may go away between two of them.
            QPointer<APIClient> api = m_api;
            if (!api)
                throw Cancelled();
            const Query query{{QStringLiteral("folder"), folder},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("uploadId"), uploadId},
                              {QStringLiteral("part"), QString::number(k)},
                              {QStringLiteral("last"), k == parts - 1 ? QStringLiteral("1") : QStringLiteral("0")}};
            PreparedRequest prepared = api->makeRequest("POST", filesPath + QStringLiteral("/upload"), query);
            prepared.request.setRawHeader("Content-Type", "application/octet-stream");
            co_await transfer(api, prepared, bytes, nullptr, CancelToken());
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setFailure(folder, tr("%1 didn't upload: %2").arg(name, describeCurrent(failure)));
    removeUploading(file);
}

QCoro::Task<> LibraryModel::remove(LibraryEntry entry, QString folder)
{
    QPointer<LibraryModel> self(this);
    QPointer<APIClient> api = m_api;
    dismissFailure(folder);
    std::exception_ptr failure;
    try {
        if (!api)
            throw Cancelled();
        const Query query{{QStringLiteral("path"), entry.path}};
        co_await api->send("DELETE", filesPath, query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setFailure(folder, describeCurrent(failure));
    // Runs after a failed delete too. It stands outside the handler because co_await is not
    // allowed inside one.
    co_await load(folder);
}

} // namespace talvo
