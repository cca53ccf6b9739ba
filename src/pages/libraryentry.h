#pragma once

#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

#include "dates.h"

namespace talvo {

// One file or folder of the user's library, as the service lists it. The
// entry's identity is its `path`.
struct LibraryEntry {
    QString name;
    QString path;
    QString kind; // exactly "dir" for a folder; anything else is a file
    std::optional<qint64> size;
    std::optional<QString> modifiedAt;
    std::optional<QString> modifiedBy; // "agent": the assistant
    std::optional<qint64> itemCount;

    static LibraryEntry decode(const QJsonValue &value);
    bool operator==(const LibraryEntry &) const = default;

    const QString &id() const { return path; }
    bool isFolder() const { return kind == QLatin1String("dir"); }
    // Raw icon name: "folder", "note", "photo" or "file".
    QString icon() const;
    // "Folder" / "1 item" / "n items" for folders; size · date · "by Talvo"
    // for files (each part only when known).
    QString subtitle(const DateContext &context = DateContext::system()) const;
    // The shown name (library::shownName) without its last extension (files
    // only; a leading dot stays).
    QString displayName() const;
};

// One reply of the folder listing.
struct LibraryPage {
    QList<LibraryEntry> entries;
    std::optional<QString> nextCursor;
    std::optional<bool> indexing;

    static LibraryPage decode(const QJsonValue &value);
    bool operator==(const LibraryPage &) const = default;
};

namespace library {

// Folders first, then by lower-cased name in code point order (NFC).
bool precedes(const LibraryEntry &a, const LibraryEntry &b);
// Stable sort by precedes().
void sort(QList<LibraryEntry> &entries);

// A byte count in decimal units ("1.5 MB"), in `locale`'s wording.
QString formatFileSize(qint64 bytes, const QLocale &locale = QLocale());

// A name as it is shown: without the controls that change the direction of
// the text after them (embeddings, overrides and isolates), which would let
// "invoice\u202Efdp.exe" read as "invoiceexe.pdf". The letters left keep
// their own direction, so right-to-left names still read right.
QString shownName(const QString &name);

// The title of a folder page: the last non-empty piece of the path, or
// "Library" for the root.
QString folderTitle(const QString &folder);

// The file name a downloaded copy gets: the shown form of the text after the
// last "/" of the entry's name; nullopt when that is empty, "." or "..".
std::optional<QString> copyFileName(const QString &entryName);

// Whether a name matches a search text (trimmed of spaces and tabs; empty
// matches everything), case-insensitively.
bool matchesSearch(const QString &name, const QString &search);

} // namespace library
} // namespace talvo
