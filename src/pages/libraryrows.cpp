/*
 * Answers a view's questions about a folder's entries role by role, and merges each new list into
 * the rows by path.
 */
#include "libraryrows.h"

namespace talvo {

QVariant LibraryRowsModel::data(const QModelIndex &index, int role) const
{
    // An index outside the current rows gives an empty value instead of reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const LibraryEntry &e = m_rows[index.row()];
    switch (role) {
    // Both roles give the same text, so views that know only the standard role still show a name.
    case Qt::DisplayRole:
    case DisplayNameRole:
        return e.displayName();
    case PathRole:
        return e.path;
    case NameRole:
        return e.name;
    case KindRole:
        return e.kind;
    case IsFolderRole:
        return e.isFolder();
    case IconRole:
        return e.icon();
    case SubtitleRole:
        return e.subtitle();
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryRowsModel::roleNames() const
{
    return {
        {PathRole, "path"},
        {NameRole, "name"},
        {KindRole, "kind"},
        {IsFolderRole, "isFolder"},
        {DisplayNameRole, "displayName"},
        {IconRole, "iconName"},
        {SubtitleRole, "subtitle"},
    };
}

void LibraryRowsModel::setEntries(const QList<LibraryEntry> &entries)
{
    diffInto(m_rows, entries, [](const LibraryEntry &e) { return e.path; });
}

} // namespace talvo
