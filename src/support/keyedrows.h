#pragma once

#include "keyedlistmodel.h"

namespace talvo {

// A keyed list model for views that also read its size and follow its
// changes as a whole: `count`, and `revision`, raised by every change of the
// rows (a row's new value included, even one no role shows).
class KeyedRowsBase : public talvo::KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    using KeyedListModel::KeyedListModel;
    int count() const { return rowCount(); }
    int revision() const { return m_revision; }
    // The keys of the rows, in row order, all distinct.
    const QList<QString> &keys() const { return m_keys; }

signals:
    void countChanged();
    void revisionChanged();

protected:
    // Makes `rows` (the subclass's list) equal to `next`, keyed by `key(row)`;
    // rows that share a key keep their order.
    template<typename T, typename KeyFn>
    void diffInto(QList<T> &rows, const QList<T> &next, KeyFn key)
    {
        QList<QString> keys;
        keys.reserve(next.size());
        for (const auto &row : next)
            keys.append(key(row));
        const qsizetype before = rows.size();
        ListStore<T> store{rows, m_keys};
        const bool changed = applyKeyedDiff(store, 0, next, uniqueKeys(std::move(keys)), &rolesFromData<T>);
        if (rows.size() != before)
            emit countChanged();
        if (changed) {
            ++m_revision;
            emit revisionChanged();
        }
    }

private:
    QList<QString> m_keys;
    int m_revision = 0;
};

} // namespace talvo
