/*
 * Drives one folder page: filters the model's entries into rows and runs the previews, saves,
 * deletes and uploads the page asks for. Model signals, search changes and failures end in
 * refresh(), which recomputes the shown state and signals what differs. A file goes from open()
 * through a download to showPreview(), which hands a document to the desktop or passes other kinds
 * to setPreview(). The local copy named by m_preview belongs to this object, which removes it on
 * replacement, close and destruction. The coroutines can outlive the page, so they hold it by
 * QPointer and check that before using it after a wait.
 */
#include "libraryfolder.h"

#include "desktopopener.h"
#include "failure.h"
#include "previewfiles.h"
#include "previewtype.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

namespace talvo {

namespace {
// One opener serves the whole process, created on first use. Returning a reference lets
// setExternalOpener() replace it in place.
LibraryFolder::ExternalOpener &externalOpener()
{
    static LibraryFolder::ExternalOpener opener = openOnDesktop;
    return opener;
}

// The most of a text file the preview window shows.
constexpr qint64 maxPreviewText = qint64(1024) * 1024;
} // namespace

LibraryFolder::LibraryFolder(QObject *parent) : QObject(parent), m_rows(new LibraryRowsModel(this)) {}

// Only the copy in m_preview is removed here. A document the desktop has taken isn't held there
// and stays, and a download still running is cleaned up by the coroutine in open().
LibraryFolder::~LibraryFolder()
{
    if (m_loadToken)
        m_loadToken->cancel();
    if (!m_preview.isEmpty())
        PreviewFiles::remove(m_preview.toLocalFile());
}

void LibraryFolder::setExternalOpener(ExternalOpener opener)
{
    externalOpener() = opener ? std::move(opener) : ExternalOpener(openOnDesktop);
}

void LibraryFolder::setModel(LibraryModel *model)
{
    if (m_model == model)
        return;
    // Without this the old model's signals would go on refreshing the page. The early return above
    // keeps the same model from being connected twice.
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections.append(connect(model, &LibraryModel::entriesChanged, this, [this](const QString &folder) {
            if (folder == m_folder)
                refresh();
        }));
        m_connections.append(connect(model, &LibraryModel::errorsChanged, this, [this](const QString &folder) {
            if (folder == m_folder)
                refresh();
        }));
        m_connections.append(connect(model, &LibraryModel::failuresChanged, this, [this](const QString &folder) {
            if (folder != m_folder)
                return;
            // The newer failure is the one shown.
            if (m_model && !m_model->failureFor(m_folder).isEmpty())
                m_pageFailure.clear();
            refresh();
        }));
        // QPointer is already null when destroyed is emitted, so refresh() sees no model and
        // empties the rows and the loaded flag.
        m_connections.append(connect(model, &QObject::destroyed, this, [this] { refresh(); }));
    }
    emit modelChanged();
    refresh();
}

// A null string is ignored and leaves the folder still to be set. An empty, non-null one is the
// root and fixes the page like any other path.
void LibraryFolder::setFolder(const QString &folder)
{
    // A page's folder is fixed once set.
    if (m_folderSet || folder.isNull())
        return;
    m_folderSet = true;
    m_folder = folder;
    emit folderChanged();
    refresh();
}

void LibraryFolder::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    refresh();
}

QString LibraryFolder::title() const
{
    return library::folderTitle(m_folder);
}

QString LibraryFolder::emptyIcon() const
{
    return m_search.isEmpty() ? QStringLiteral("folder") : QStringLiteral("search");
}

QString LibraryFolder::emptyTitle() const
{
    return m_search.isEmpty() ? tr("Nothing here yet") : tr("No matches");
}

QString LibraryFolder::emptyMessage() const
{
    return m_search.isEmpty() ? tr("Drop files here, or ask me to save something for you.") : QString();
}

void LibraryFolder::refresh()
{
    const bool loaded = m_model && m_model->isLoaded(m_folder);
    QList<LibraryEntry> visible;
    if (m_model) {
        for (const auto &e : m_model->entries().value(m_folder))
            if (library::matchesSearch(e.name, m_search))
                visible.append(e);
    }
    m_rows->setEntries(visible);
    // Here and below, the new value is stored before its signal goes out, so a handler that reads
    // the property gets the new one.
    if (loaded != m_loaded) {
        m_loaded = loaded;
        emit loadedChanged();
    }
    const QString error = m_model ? m_model->errorFor(m_folder) : QString();
    if (error != m_errorText) {
        m_errorText = error;
        emit errorTextChanged();
    }
    // The page's own failure hides the model's until it is cleared, which is why the
    // failuresChanged handler clears it when the model has a newer one.
    QString failure = m_pageFailure;
    if (failure.isEmpty() && m_model)
        failure = m_model->failureFor(m_folder);
    if (failure != m_failureText) {
        m_failureText = failure;
        emit failureTextChanged();
    }
}

void LibraryFolder::setPageFailure(const QString &text)
{
    m_pageFailure = text;
    refresh();
}

void LibraryFolder::dismissFailure()
{
    m_pageFailure.clear();
    if (m_model)
        m_model->dismissFailure(m_folder);
    refresh();
}

QString LibraryFolder::displayNameOf(const QString &path) const
{
    const auto entry = entryAt(path);
    return entry ? entry->displayName() : QString();
}

void LibraryFolder::appeared()
{
    if (!m_model)
        return;
    // Cancelled before the token is replaced; afterwards nothing here could reach the earlier
    // listing.
    if (m_loadToken)
        m_loadToken->cancel();
    m_loadToken = CancelToken();
    m_model->load(m_folder, *m_loadToken);
}

void LibraryFolder::disappeared()
{
    if (m_loadToken)
        m_loadToken->cancel();
    m_loadToken.reset();
}

std::optional<LibraryEntry> LibraryFolder::entryAt(const QString &path) const
{
    if (!m_model)
        return std::nullopt;
    // Searches the whole folder, not the filtered rows. The entry is returned as a copy, so a
    // caller can keep using it after the model's list changes.
    for (const auto &e : m_model->entries().value(m_folder))
        if (e.path == path)
            return e;
    return std::nullopt;
}

void LibraryFolder::setOpening(const QString &path)
{
    if (m_opening == path)
        return;
    m_opening = path;
    emit openingChanged();
}

void LibraryFolder::open(const QString &path)
{
    const auto entry = entryAt(path);
    if (!entry || !m_model)
        return;
    if (entry->isFolder()) {
        emit folderOpened(entry->path);
        return;
    }
    // Opening a file is another action: an earlier failure makes way.
    dismissFailure();
    ++m_openings;
    setOpening(entry->path);
    QPointer<LibraryFolder> self(this);
    // Captures nothing on purpose: parameters are copied into the coroutine's frame and outlive
    // open(), while captures would die with the lambda. The task starts at once and runs on after
    // the returned object is dropped.
    auto task = [](QPointer<LibraryFolder> self, QPointer<LibraryModel> model, LibraryEntry entry) -> QCoro::Task<> {
        std::optional<QUrl> url;
        QString failure;
        try {
            if (model)
                url = co_await model->download(entry);
        } catch (const NoRoomForPreview &e) {
            failure = e.description();
        } catch (const std::exception &e) {
            failure = tr("%1 didn't open: %2").arg(library::shownName(entry.name.section(u'/', -1)), describe(e));
        }
        // The page went away during the download. No m_preview will ever name this file, so it has
        // to be removed here.
        if (!self) {
            if (url)
                PreviewFiles::remove(url->toLocalFile());
            co_return;
        }
        // Without a URL, a preview left from an earlier file is closed as well. If the model was
        // gone before the download began, there is no failure text either and the page just
        // returns to rest.
        if (url)
            self->showPreview(*url, library::shownName(entry.name));
        else
            self->closePreview();
        if (!failure.isEmpty())
            self->setPageFailure(failure);
        self->setOpening(QString());
    };
    task(self, m_model, *entry);
}

void LibraryFolder::showPreview(const QUrl &url, const QString &name)
{
    const QString local = url.toLocalFile();
    const preview::Type type = preview::typeOf(local, name);
    if (type.kind == preview::Kind::Document) {
        // Handed to the desktop's own application under a name that says the
        // type it was checked as, never executable. The copy stays until the
        // app quits: the application reads it after this returns.
        closePreview();
        QString path = local;
        const QString openerName = preview::openerFileName(QFileInfo(local).fileName(), type.mime);
        if (openerName != QFileInfo(local).fileName()) {
            const QString renamed = QFileInfo(local).absolutePath() + u'/' + openerName;
            // The path changes only after a successful rename, so the steps below act on the name
            // the file really has.
            if (QFile::rename(local, renamed))
                path = renamed;
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // When no application takes it, the window shows it as one that
        // nothing here opens, says that the desktop could not and offers to
        // save it; unless another file has been opened since: then nobody
        // wants the copy.
        [](QPointer<LibraryFolder> self, ExternalOpener opener, QString path, QString typeName,
           quint64 opening) -> QCoro::Task<> {
            bool opened = false;
            try {
                // The opener came in by value, so replacing the global one during this wait
                // doesn't affect it.
                opened = co_await opener(QUrl::fromLocalFile(path));
            } catch (...) {
                // An opener that fails opened nothing.
            }
            if (opened)
                co_return;
            // The count was taken when the opener was started. If that was 3 and another file has
            // been opened since, m_openings is 4 and this copy is dropped instead of replacing the
            // newer file's preview.
            if (!self || self->m_openings != opening) {
                PreviewFiles::remove(path);
                co_return;
            }
            self->setPreview(QUrl::fromLocalFile(path), QStringLiteral("other"), QString(), typeName, true);
        }(QPointer<LibraryFolder>(this), externalOpener(), path, type.mime.comment(), m_openings);
        return;
    }
    QString kind;
    QString text;
    switch (type.kind) {
    case preview::Kind::Image:
        kind = QStringLiteral("image");
        break;
    case preview::Kind::Pdf:
        kind = QStringLiteral("pdf");
        break;
    case preview::Kind::Text: {
        kind = QStringLiteral("text");
        QFile file(local);
        // If the file can't be opened the preview is still of kind "text", with empty text. The
        // limit counts bytes, 1,048,576 of them, so it can fall inside a character; the decoder
        // holds back such an incomplete tail.
        if (file.open(QIODevice::ReadOnly)) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            text = decoder(file.read(maxPreviewText));
        }
        break;
    }
    case preview::Kind::Document:
    case preview::Kind::Other:
        // Only Other gets here in practice, since Document has already returned above.
        kind = QStringLiteral("other");
        break;
    }
    setPreview(url, kind, text, type.mime.comment(), false);
}

// Takes over the file behind the URL. When the URL is the one already shown, its file must be
// kept, hence the comparison before the removal.
void LibraryFolder::setPreview(const QUrl &url, const QString &kind, const QString &text, const QString &typeName,
                               bool desktopCouldNotOpen)
{
    // The copy shown before goes.
    if (!m_preview.isEmpty() && m_preview != url)
        PreviewFiles::remove(m_preview.toLocalFile());
    m_preview = url;
    m_previewKind = kind;
    m_previewText = text;
    m_previewTitle = QFileInfo(url.toLocalFile()).fileName();
    m_previewTypeName = typeName;
    m_desktopCouldNotOpen = desktopCouldNotOpen;
    // Saving state belongs to the file shown before; a new preview starts with no copy running and
    // no error.
    setSaving(false, QString());
    // The preview properties share this one signal, so it goes out only after all of them are set.
    emit previewChanged();
}

void LibraryFolder::closePreview()
{
    if (m_preview.isEmpty())
        return;
    PreviewFiles::remove(m_preview.toLocalFile());
    m_preview = QUrl();
    m_previewKind.clear();
    m_previewText.clear();
    m_previewTitle.clear();
    m_previewTypeName.clear();
    m_desktopCouldNotOpen = false;
    setSaving(false, QString());
    emit previewChanged();
}

void LibraryFolder::setSaving(bool saving, const QString &error)
{
    if (m_saving == saving && m_saveError == error)
        return;
    m_saving = saving;
    m_saveError = error;
    emit savingChanged();
}

void LibraryFolder::saveCopy(const QUrl &folder)
{
    if (m_preview.isEmpty() || m_saving || !folder.isLocalFile())
        return;
    // Set before the task starts, so the m_saving check above turns away a second request while
    // the copy runs.
    setSaving(true, QString());
    auto task = [](QPointer<LibraryFolder> self, QString source, QString target, QString name) -> QCoro::Task<> {
        // Copied on a worker: a large file never stalls the window.
        auto promise = std::make_shared<QPromise<QString>>();
        QFuture<QString> future = promise->future();
        promise->start();
        // QPromise can't be copied, so the worker's lambda holds it through a shared pointer,
        // which also keeps it alive until finish(). An empty string as the result means success.
        QThreadPool::globalInstance()->start([promise, source, target, name] {
            QString error;
            try {
                preview::saveCopy(source, target, name);
            } catch (const Failure &failure) {
                error = failure.description();
            }
            promise->addResult(error);
            promise->finish();
        });
        const QString error = co_await future;
        // The preview was closed or replaced during the copy. That already reset the saving state,
        // so this result must not be written over the state of another file.
        if (!self || self->m_preview.toLocalFile() != source)
            co_return;
        // On an error the preview stays open beside the message, so the user can try another
        // folder.
        self->setSaving(false, error);
        if (error.isEmpty())
            self->closePreview();
    };
    task(QPointer<LibraryFolder>(this), m_preview.toLocalFile(), folder.toLocalFile(), m_previewTitle);
}

void LibraryFolder::deleteEntry(const QString &path)
{
    const auto entry = entryAt(path);
    if (!entry || !m_model)
        return;
    // Dismissed before the removal starts, so that a failure it reports at once isn't wiped.
    // upload() keeps the same order.
    dismissFailure();
    m_model->remove(*entry, m_folder);
}

void LibraryFolder::upload(const QList<QUrl> &files)
{
    if (!m_model)
        return;
    dismissFailure();
    m_model->upload(files, m_folder);
}

} // namespace talvo
