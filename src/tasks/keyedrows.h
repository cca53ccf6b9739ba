#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace talvo {

// A list model whose rows are replaced by a diff keyed on each row's id:
// rows that left are removed, new ones inserted, moved ones moved and changed
// ones reported as changed, so views keep their delegates and scroll position.
class KeyedRowsBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Raised by every change of the rows.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }
    int revision() const { return m_revision; }

signals:
    void countChanged();
    void revisionChanged();

protected:
    template<typename T, typename KeyFn>
    void diffInto(QList<T> &rows, const QList<T> &next, KeyFn key)
    {
        const int before = rows.size();
        bool changed = false;
        // Removals: rows whose key no longer appears.
        QHash<QString, int> wanted;
        for (const auto &n : next)
            wanted[key(n)] += 1;
        for (int i = rows.size() - 1; i >= 0; --i) {
            auto it = wanted.find(key(rows[i]));
            if (it != wanted.end() && it.value() > 0) {
                it.value() -= 1;
                continue;
            }
            beginRemoveRows({}, i, i);
            rows.removeAt(i);
            endRemoveRows();
            changed = true;
        }
        // Walk the new order: keep, move, insert, update.
        for (int i = 0; i < next.size(); ++i) {
            const QString k = key(next[i]);
            if (i < rows.size() && key(rows[i]) == k) {
                if (!(rows[i] == next[i])) {
                    rows[i] = next[i];
                    emit dataChanged(index(i), index(i));
                    changed = true;
                }
                continue;
            }
            int found = -1;
            for (int j = i + 1; j < rows.size(); ++j) {
                if (key(rows[j]) == k) {
                    found = j;
                    break;
                }
            }
            if (found >= 0) {
                beginMoveRows({}, found, found, {}, i);
                rows.move(found, i);
                endMoveRows();
                changed = true;
                if (!(rows[i] == next[i])) {
                    rows[i] = next[i];
                    emit dataChanged(index(i), index(i));
                }
            } else {
                beginInsertRows({}, i, i);
                rows.insert(i, next[i]);
                endInsertRows();
                changed = true;
            }
        }
        // Anything left past the end (only with repeated keys).
        if (rows.size() > next.size()) {
            beginRemoveRows({}, next.size(), rows.size() - 1);
            rows.resize(next.size());
            endRemoveRows();
            changed = true;
        }
        if (rows.size() != before)
            emit countChanged();
        if (changed) {
            ++m_revision;
            emit revisionChanged();
        }
    }

private:
    int m_revision = 0;
};

} // namespace talvo
