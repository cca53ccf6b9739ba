/*
 * Holds one folder's entries as a flat list model whose rows are replaced only through setEntries.
 */
#pragma once

#include "keyedrows.h"
#include "libraryentry.h"

#include <QtQml/qqmlregistration.h>

namespace talvo {

// A folder's visible entries as list rows, keyed by path.
class LibraryRowsModel : public talvo::KeyedRowsBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from LibraryFolder")
public:
    enum Role {
        // Starts above Qt's own roles. A new role also needs a case in data and a name in
        // roleNames.
        PathRole = Qt::UserRole + 1,
        NameRole,
        KindRole,
        IsFolderRole,
        DisplayNameRole,
        IconRole,
        SubtitleRole,
    };
    using KeyedRowsBase::KeyedRowsBase;

    // A valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setEntries(const QList<LibraryEntry> &entries);
    const QList<LibraryEntry> &entries() const { return m_rows; }

private:
    QList<LibraryEntry> m_rows;
};

} // namespace talvo
