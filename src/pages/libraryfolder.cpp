#include "libraryfolder.h"

#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QStringDecoder>

namespace talvo {

namespace {
LibraryFolder::ExternalOpener &externalOpener()
{
    static LibraryFolder::ExternalOpener opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

// The most of a text file the preview window shows.
constexpr qint64 maxPreviewText = 1024 * 1024;
} // namespace

LibraryFolder::LibraryFolder(QObject *parent) : QObject(parent), m_rows(new LibraryRowsModel(this)) {}

LibraryFolder::~LibraryFolder()
{
    if (m_loadToken)
        m_loadToken->cancel();
}

void LibraryFolder::setExternalOpener(ExternalOpener opener)
{
    externalOpener() = std::move(opener);
}

void LibraryFolder::setModel(LibraryModel *model)
{
    if (m_model == model)
        return;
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
        m_connections.append(connect(model, &QObject::destroyed, this, [this] { refresh(); }));
    }
    emit modelChanged();
    refresh();
}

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
    if (loaded != m_loaded) {
        m_loaded = loaded;
        emit loadedChanged();
    }
    const QString error = m_model ? m_model->errorFor(m_folder) : QString();
    if (error != m_errorText) {
        m_errorText = error;
        emit errorTextChanged();
    }
}

void LibraryFolder::appeared()
{
    if (!m_model)
        return;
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
    setOpening(entry->path);
    QPointer<LibraryFolder> self(this);
    auto task = [](QPointer<LibraryFolder> self, QPointer<LibraryModel> model, LibraryEntry entry) -> QCoro::Task<> {
        std::optional<QUrl> url;
        try {
            if (model)
                url = co_await model->download(entry);
        } catch (const std::exception &) {
            // A failed preview is silent.
        }
        if (!self)
            co_return;
        if (url)
            self->showPreview(*url);
        else
            self->closePreview();
        self->setOpening(QString());
    };
    task(self, m_model, *entry);
}

QString LibraryFolder::kindOf(const QString &localFile)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(localFile);
    if (type.name().startsWith(QLatin1String("image/")) && type.name() != QLatin1String("image/svg+xml"))
        return QStringLiteral("image");
    if (type.inherits(QStringLiteral("text/plain")))
        return QStringLiteral("text");
    return QStringLiteral("other");
}

void LibraryFolder::showPreview(const QUrl &url)
{
    const QString kind = kindOf(url.toLocalFile());
    if (kind == QLatin1String("other")) {
        // Other kinds open in the desktop's own viewer, from the private copy.
        closePreview();
        externalOpener()(url);
        return;
    }
    QString text;
    if (kind == QLatin1String("text")) {
        QFile file(url.toLocalFile());
        if (file.open(QIODevice::ReadOnly)) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            text = decoder(file.read(maxPreviewText));
        }
    }
    m_preview = url;
    m_previewKind = kind;
    m_previewText = text;
    emit previewChanged();
}

void LibraryFolder::closePreview()
{
    if (m_preview.isEmpty())
        return;
    m_preview = QUrl();
    m_previewKind.clear();
    m_previewText.clear();
    emit previewChanged();
}

void LibraryFolder::deleteEntry(const QString &path)
{
    const auto entry = entryAt(path);
    if (!entry || !m_model)
        return;
    m_model->remove(*entry, m_folder);
}

void LibraryFolder::upload(const QList<QUrl> &files)
{
    if (!m_model)
        return;
    m_model->upload(files, m_folder);
}

} // namespace talvo
