#pragma once

#include "canceltoken.h"
#include "librarymodel.h"
#include "libraryrows.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace talvo {

// The state of one folder page: its folder (fixed once set), the search
// text, the visible rows, the file being fetched for preview and the preview
// itself. Starts the model's operations for the page; the page's own listing
// is cancelled when the page goes off screen or away.
class LibraryFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::LibraryModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString title READ title NOTIFY folderChanged)
    Q_PROPERTY(talvo::LibraryRowsModel *rows READ rows CONSTANT)
    // The folder has a list (possibly empty).
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // What the list area shows when no entry is visible.
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY searchChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY searchChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY searchChanged)
    // The path of the file being fetched for preview; empty when none.
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)
    // The local copy shown in the preview window ("image" or "text").
    Q_PROPERTY(QUrl preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY previewChanged)

public:
    explicit LibraryFolder(QObject *parent = nullptr);
    ~LibraryFolder() override;

    LibraryModel *model() const { return m_model; }
    void setModel(LibraryModel *model);
    QString folder() const { return m_folder; }
    void setFolder(const QString &folder);
    QString search() const { return m_search; }
    void setSearch(const QString &search);

    QString title() const;
    LibraryRowsModel *rows() const { return m_rows; }
    bool loaded() const { return m_loaded; }
    QString errorText() const { return m_errorText; }
    QString emptyIcon() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    QString opening() const { return m_opening; }
    QUrl preview() const { return m_preview; }
    QString previewKind() const { return m_previewKind; }
    QString previewText() const { return m_previewText; }
    QString previewTitle() const { return m_preview.fileName(); }

    // The page came on screen: lists the folder (a listing still under way
    // from an earlier appearance is cancelled first).
    Q_INVOKABLE void appeared();
    // The page went off screen: its listing is cancelled.
    Q_INVOKABLE void disappeared();
    // A click on a row: a folder asks the page to push it, a file is fetched
    // and previewed.
    Q_INVOKABLE void open(const QString &path);
    // The row menu's "Delete": at once, without a question.
    Q_INVOKABLE void deleteEntry(const QString &path);
    // Files from the file picker or a drop, into this folder.
    Q_INVOKABLE void upload(const QList<QUrl> &files);
    Q_INVOKABLE void closePreview();

    // Opens a copy that the preview window cannot show (the desktop's
    // handler by default; tests replace it).
    using ExternalOpener = std::function<void(const QUrl &)>;
    static void setExternalOpener(ExternalOpener opener);
    // "image", "text" or "other", by the file's content type.
    static QString kindOf(const QString &localFile);

signals:
    void modelChanged();
    void folderChanged();
    void searchChanged();
    void loadedChanged();
    void errorTextChanged();
    void openingChanged();
    void previewChanged();
    // A folder row was clicked: the page stack pushes a page for `path`.
    void folderOpened(const QString &path);

private:
    void refresh();
    void setOpening(const QString &path);
    void showPreview(const QUrl &url);
    std::optional<LibraryEntry> entryAt(const QString &path) const;

    QPointer<LibraryModel> m_model;
    QString m_folder;
    bool m_folderSet = false;
    QString m_search;
    LibraryRowsModel *m_rows;
    bool m_loaded = false;
    QString m_errorText;
    QString m_opening;
    QUrl m_preview;
    QString m_previewKind;
    QString m_previewText;
    std::optional<CancelToken> m_loadToken;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace talvo
