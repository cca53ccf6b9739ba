#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "libraryentry.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <qcoro/qcorotask.h>

namespace talvo {

// The user's file library for one signed-in session: every folder listed so
// far, the last failure per folder as text, and the names of the files being
// uploaded; listing, download for preview, chunked upload and delete.
// Main thread only.
class LibraryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("LibraryModel is made by the shell")
    Q_PROPERTY(QStringList uploading READ uploading NOTIFY uploadingChanged)

public:
    explicit LibraryModel(APIClient *api, QObject *parent = nullptr);
    ~LibraryModel() override;

    APIClient *api() const { return m_api; }

    // Folder path ("" for the root) to its sorted entries; no key until the
    // folder's first successful listing.
    const QHash<QString, QList<LibraryEntry>> &entries() const { return m_entries; }
    const QHash<QString, QString> &errors() const { return m_errors; }
    QStringList uploading() const { return m_uploading; }

    Q_INVOKABLE bool isLoaded(const QString &folder) const { return m_entries.contains(folder); }
    Q_INVOKABLE QString errorFor(const QString &folder) const { return m_errors.value(folder); }
    // The last failed upload or delete in a folder: it stays until the user
    // dismisses it or starts another upload or delete there.
    const QHash<QString, QString> &failures() const { return m_failures; }
    Q_INVOKABLE QString failureFor(const QString &folder) const { return m_failures.value(folder); }
    Q_INVOKABLE void dismissFailure(const QString &folder);

    // Lists a folder page by page, then replaces its list. Never throws: a
    // failure (cancellation included) becomes the folder's error text.
    QCoro::Task<> load(QString folder, CancelToken cancel = {});
    // Fetches a file into a new private folder for previews and returns its
    // location. Throws on failure (NoRoomForPreview when the file is larger
    // than the free space), leaving nothing behind; changes no state.
    QCoro::Task<QUrl> download(LibraryEntry entry, CancelToken cancel = {});
    // Uploads the files one after the other in parts, then lists the folder.
    // Never throws: a failed file becomes the folder's error text.
    QCoro::Task<> upload(QList<QUrl> files, QString folder);
    // Deletes an entry, then lists the folder. Never throws.
    QCoro::Task<> remove(LibraryEntry entry, QString folder);

    // Removes every name equal to the file's name from `uploading`.
    void removeUploading(const QUrl &file);

    // Size of one uploaded part.
    static constexpr qint64 chunkSize = 3'670'016;
    static qint64 partCount(qint64 bytes) { return bytes <= 0 ? 1 : (bytes + chunkSize - 1) / chunkSize; }
    // "up_" and 32 lower-case hex digits.
    static QString newUploadId();
    // The most one listing collects: a service that never stops handing out
    // new cursors ends with the listing error instead of growing for ever.
    static constexpr int maxListingPages = 500;
    static constexpr qint64 maxListingEntries = 100'000;
    static QString endlessListingText();
    // Lowers the bounds above (tests).
    void setListingBounds(int pages, qint64 entries);

    // The name a local file uploads under (its last path component).
    static QString uploadName(const QUrl &file);

signals:
    // On every write of a folder's list or error text.
    void entriesChanged(const QString &folder);
    void errorsChanged(const QString &folder);
    void uploadingChanged();
    void failuresChanged(const QString &folder);

private:
    void setError(const QString &folder, const QString &text);
    void setFailure(const QString &folder, const QString &text);
    QCoro::Task<> uploadFile(QUrl file, QString folder);

    QPointer<APIClient> m_api;
    QHash<QString, QList<LibraryEntry>> m_entries;
    QHash<QString, QString> m_errors;
    QHash<QString, QString> m_failures;
    int m_maxPages = maxListingPages;
    qint64 m_maxEntries = maxListingEntries;
    QStringList m_uploading;
};

} // namespace talvo
