/*
 * Presents a flat list model in reverse without copying its rows: data and role names are fetched
 * from the source at each call, and only the row count is kept here. The source's paired "about
 * to" and "done" signals are turned into this model's own begin and end calls, with m_count
 * brought up to date between the two. Row mapping rests on m_count, so it has to match what the
 * views have been told, even while the source already holds a different number of rows.
 */
#include "newestfirstrows.h"

namespace talvo {

NewestFirstRows::NewestFirstRows(QObject *parent) : QAbstractListModel(parent) {}

void NewestFirstRows::setSource(QAbstractItemModel *source)
{
    // Setting the same source again does nothing: no reset and no signal. Otherwise the swap
    // happens inside a single model reset.
    if (source == m_source)
        return;
    beginResetModel();
    // A former source may live on; if it stayed connected, its changes would still drive this
    // model's begin and end calls.
    for (const auto &c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
    m_source = source;
    m_count = source ? source->rowCount() : 0;
    if (source) {
        auto *s = source;
        m_connections = {
            connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (parent.isValid())
                            return;
                        // New rows count from the old end, so mirrored() does not fit here. With 5
                        // rows, a row inserted at source row 1 appears at 5 - 1 = 4; a row
                        // appended at source row 5 appears at 0.
                        beginInsertRows({}, m_count - first, m_count - first + (last - first));
                    }),
            connect(s, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (parent.isValid())
                            return;
                        // The count changes before endInsertRows(), because views may ask for
                        // rowCount() as soon as that call signals them.
                        m_count += last - first + 1;
                        endInsertRows();
                    }),
            connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (parent.isValid())
                            return;
                        // Mirroring swaps the ends of the range: with 5 rows, source rows 0 to 1
                        // are rows 3 to 4 here.
                        beginRemoveRows({}, mirrored(last), mirrored(first));
                    }),
            connect(s, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        if (parent.isValid())
                            return;
                        m_count -= last - first + 1;
                        endRemoveRows();
                    }),
            // A block [first, last] that goes before source row `to` goes,
            // mirrored, before row count - to.
            connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this,
                    [this](const QModelIndex &from, int first, int last, const QModelIndex &into, int to) {
                        if (from.isValid() || into.isValid())
                            return;
                        // With 5 rows, moving source row 0 before row 3 moves row 4 here before
                        // row 2. A move leaves m_count as it is.
                        beginMoveRows({}, mirrored(last), mirrored(first), {}, m_count - to);
                    }),
            connect(s, &QAbstractItemModel::rowsMoved, this,
                    [this](const QModelIndex &from, int, int, const QModelIndex &into, int) {
                        if (from.isValid() || into.isValid())
                            return;
                        endMoveRows();
                    }),
            connect(s, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                        if (topLeft.parent().isValid())
                            return;
                        // The ends are swapped so that the smaller row still comes first: with 5
                        // rows, source rows 1 to 2 become 2 to 3.
                        emit dataChanged(index(mirrored(bottomRight.row())), index(mirrored(topLeft.row())), roles);
                    }),
            connect(s, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
            connect(s, &QAbstractItemModel::modelReset, this,
                    [this] {
                        m_count = m_source ? m_source->rowCount() : 0;
                        endResetModel();
                    }),
            // A reordering the source does not describe row by row: start over.
            connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); }),
            connect(s, &QAbstractItemModel::layoutChanged, this,
                    [this] {
                        m_count = m_source ? m_source->rowCount() : 0;
                        endResetModel();
                    }),
            connect(s, &QObject::destroyed, this,
                    [this] {
                        // The source's rows can no longer be read at this point, so the model
                        // turns empty. Qt clears QPointers before it emits destroyed(), so
                        // m_source is already null.
                        beginResetModel();
                        m_connections.clear();
                        m_count = 0;
                        endResetModel();
                    }),
        };
    }
    endResetModel();
    emit sourceChanged();
}

int NewestFirstRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant NewestFirstRows::data(const QModelIndex &index, int role) const
{
    if (!m_source || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_source->data(m_source->index(mirrored(index.row()), 0), role);
}

QHash<int, QByteArray> NewestFirstRows::roleNames() const
{
    return m_source ? m_source->roleNames() : QHash<int, QByteArray>();
}

} // namespace talvo
