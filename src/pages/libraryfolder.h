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
#include <qcoro/qcorotask.h>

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
    // The last failed upload, delete or preview of this page, until the user
    // dismisses it or starts another of them.
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureTextChanged)
    // What the list area shows when no entry is visible.
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY searchChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY searchChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY searchChanged)
    // The path of the file being fetched for preview; empty when none.
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)
    // The local copy shown in the preview window: "image", "text" or "pdf",
    // shown read-only; "other" for a file nothing here opens, which the
    // window offers to save.
    Q_PROPERTY(QUrl preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY previewChanged)
    // The file's type in words ("executable", "ZIP archive").
    Q_PROPERTY(QString previewTypeName READ previewTypeName NOTIFY previewChanged)
    // The preview is of a document the desktop could not open (no
    // application took it): the window says so and offers to save it.
    Q_PROPERTY(bool desktopCouldNotOpen READ desktopCouldNotOpen NOTIFY previewChanged)
    // "Save a Copy…": running, and the sentence of its failure.
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY savingChanged)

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
    QString failureText() const { return m_failureText; }
    QString emptyIcon() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    QString opening() const { return m_opening; }
    QUrl preview() const { return m_preview; }
    QString previewKind() const { return m_previewKind; }
    QString previewText() const { return m_previewText; }
    QString previewTitle() const { return m_previewTitle; }
    QString previewTypeName() const { return m_previewTypeName; }
    bool desktopCouldNotOpen() const { return m_desktopCouldNotOpen; }
    bool saving() const { return m_saving; }
    QString saveError() const { return m_saveError; }

    // The page came on screen: lists the folder (a listing still under way
    // from an earlier appearance is cancelled first).
    Q_INVOKABLE void appeared();
    // The page went off screen: its listing is cancelled.
    Q_INVOKABLE void disappeared();
    // A click on a row: a folder asks the page to push it, a file is fetched
    // and previewed.
    Q_INVOKABLE void open(const QString &path);
    // Deletes an entry at once (the page asks first where it should).
    Q_INVOKABLE void deleteEntry(const QString &path);
    // Files from the file picker or a drop, into this folder.
    Q_INVOKABLE void upload(const QList<QUrl> &files);
    // Closes the preview; its copy is removed.
    Q_INVOKABLE void closePreview();
    // Writes a copy of the previewed file into `folder`, then closes the
    // preview; a failure is said in `saveError`.
    Q_INVOKABLE void saveCopy(const QUrl &folder);
    Q_INVOKABLE void dismissFailure();
    // The display name of the entry at `path` (for the delete question).
    Q_INVOKABLE QString displayNameOf(const QString &path) const;

    // Hands a document to the desktop's own application and ends true once
    // one has it, false when none could open it (openOnDesktop() by default;
    // tests replace it, and an empty one puts the default back).
    using ExternalOpener = std::function<QCoro::Task<bool>(QUrl)>;
    static void setExternalOpener(ExternalOpener opener);

signals:
    void modelChanged();
    void folderChanged();
    void searchChanged();
    void loadedChanged();
    void errorTextChanged();
    void openingChanged();
    void previewChanged();
    void failureTextChanged();
    void savingChanged();
    // A folder row was clicked: the page stack pushes a page for `path`.
    void folderOpened(const QString &path);

private:
    void refresh();
    void setOpening(const QString &path);
    void showPreview(const QUrl &url, const QString &name);
    void setPreview(const QUrl &url, const QString &kind, const QString &text, const QString &typeName,
                    bool desktopCouldNotOpen);
    void setPageFailure(const QString &text);
    void setSaving(bool saving, const QString &error);
    std::optional<LibraryEntry> entryAt(const QString &path) const;

    QPointer<LibraryModel> m_model;
    QString m_folder;
    bool m_folderSet = false;
    QString m_search;
    LibraryRowsModel *m_rows;
    bool m_loaded = false;
    QString m_errorText;
    QString m_failureText;
    // The page's own failure (a preview); the model keeps those of uploads
    // and deletes.
    QString m_pageFailure;
    QString m_opening;
    QUrl m_preview;
    QString m_previewKind;
    QString m_previewText;
    QString m_previewTitle;
    QString m_previewTypeName;
    bool m_desktopCouldNotOpen = false;
    // Files opened on this page so far: an answer of the desktop's opener
    // counts only while no other has been opened since its own.
    quint64 m_openings = 0;
    bool m_saving = false;
    QString m_saveError;
    std::optional<CancelToken> m_loadToken;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace talvo
