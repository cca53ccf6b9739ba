#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <optional>

namespace talvo {

// A list model whose rows are brought to a new list by a diff keyed on each
// row's key: rows that left are removed, new ones inserted, moved ones moved
// and changed ones reported as changed, naming the roles whose values differ,
// so views keep their delegates, their state and the scroll position.
//
// The diff works on the subclass's store of rows and keys, any type with
//   size(), keyAt(i), rowAt(i), setRowAt(i, row),
//   remove(at, n), move(from, to) (row `from` ends up at `to`),
//   insert(at, next, nextKeys, t, u) (rows next[t..u) and their keys at `at`).
// ListStore keeps them in two lists; a model with many rows that change in
// the middle (the chat transcript) brings a store of its own.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // `keys` made distinct: the second "x" becomes "x\u001f2", the third
    // "x\u001f3" (or the next number no other key has), so rows that share a
    // key keep their order.
    static QList<QString> uniqueKeys(QList<QString> keys);

    // Role changes a model can name itself: the roles in which `before` and
    // `after` (two values of one row) differ. nullopt leaves it to the model's
    // data(), read before and after the change.
    template<typename T>
    static std::optional<QList<int>> rolesFromData(const T &, const T &)
    {
        return std::nullopt;
    }

    // Rows and their keys in two lists.
    template<typename T>
    struct ListStore {
        QList<T> &rows;
        QList<QString> &keys;
        qsizetype size() const { return rows.size(); }
        const QString &keyAt(qsizetype i) const { return keys.at(i); }
        const T &rowAt(qsizetype i) const { return rows.at(i); }
        void setRowAt(qsizetype i, const T &row) { rows[i] = row; }
        void remove(qsizetype at, qsizetype n)
        {
            rows.remove(at, n);
            keys.remove(at, n);
        }
        void move(qsizetype from, qsizetype to)
        {
            rows.move(from, to);
            keys.move(from, to);
        }
        void insert(qsizetype at, const QList<T> &next, const QList<QString> &nextKeys, qsizetype t, qsizetype u)
        {
            rows.insert(at, u - t, T{});
            keys.insert(at, u - t, QString());
            for (qsizetype v = t; v < u; ++v) {
                rows[at + (v - t)] = next.at(v);
                keys[at + (v - t)] = nextKeys.at(v);
            }
        }
    };

protected:
    // Makes the rows of `store` from `from` on equal to `next`, whose keys
    // are `nextKeys` (distinct, and distinct from the keys before `from`);
    // the rows before `from` stay as they are. The store is changed here in
    // step with the signals. `changedRoles(before, after)` names the roles
    // that differ between two values of one row (see rolesFromData()).
    // Returns whether any row was inserted, removed, moved or given a new
    // value.
    template<typename Store, typename T, typename Roles>
    bool applyKeyedDiff(Store &store, qsizetype from, const QList<T> &next, const QList<QString> &nextKeys,
                        Roles changedRoles);

    // Gives row `i` of `store` the value `value` (same key) and reports the
    // roles that changed. Returns whether the value differed.
    template<typename Store, typename T, typename Roles>
    bool replaceRow(Store &store, qsizetype i, const T &value, Roles changedRoles);

private:
    QList<QVariant> roleValues(int row);
    // The roles whose values differ from `before` (as read by roleValues()).
    QList<int> rolesChangedSince(int row, const QList<QVariant> &before);
    void emitRowChanged(qsizetype row, const QList<int> &roles);

    QList<int> m_roles; // the model's roles, read once
};

template<typename Store, typename T, typename Roles>
bool KeyedListModel::replaceRow(Store &store, qsizetype i, const T &value, Roles changedRoles)
{
    if (store.rowAt(i) == value)
        return false;
    if (const std::optional<QList<int>> named = changedRoles(store.rowAt(i), value)) {
        store.setRowAt(i, value);
        if (!named->isEmpty())
            emitRowChanged(i, *named);
        return true;
    }
    const QList<QVariant> before = roleValues(int(i));
    store.setRowAt(i, value);
    const QList<int> changed = rolesChangedSince(int(i), before);
    if (!changed.isEmpty())
        emitRowChanged(i, changed);
    return true;
}

template<typename Store, typename T, typename Roles>
bool KeyedListModel::applyKeyedDiff(Store &store, qsizetype from, const QList<T> &next, const QList<QString> &nextKeys,
                                    Roles changedRoles)
{
    Q_ASSERT(next.size() == nextKeys.size());
    from = std::clamp<qsizetype>(from, 0, store.size());
    bool changed = false;

    // Rows that keep their place at either end.
    qsizetype i = from, j = 0;
    qsizetype e = store.size(), k = next.size();
    while (i < e && j < k && store.keyAt(i) == nextKeys.at(j)) {
        changed |= replaceRow(store, i, next.at(j), changedRoles);
        ++i, ++j;
    }
    while (e > i && k > j && store.keyAt(e - 1) == nextKeys.at(k - 1)) {
        changed |= replaceRow(store, e - 1, next.at(k - 1), changedRoles);
        --e, --k;
    }
    if (i == e && j == k)
        return changed;

    // The middle: remove what is gone, in runs, then walk the new order
    // moving rows that are there and inserting runs of new ones.
    QSet<QString> wanted;
    wanted.reserve(k - j);
    for (qsizetype t = j; t < k; ++t)
        wanted.insert(nextKeys.at(t));
    for (qsizetype p = e - 1; p >= i;) {
        if (wanted.contains(store.keyAt(p))) {
            --p;
            continue;
        }
        qsizetype q = p;
        while (q - 1 >= i && !wanted.contains(store.keyAt(q - 1)))
            --q;
        beginRemoveRows({}, int(q), int(p));
        store.remove(q, p - q + 1);
        endRemoveRows();
        changed = true;
        e -= p - q + 1;
        p = q - 1;
    }

    QSet<QString> present;
    present.reserve(e - i);
    for (qsizetype p = i; p < e; ++p)
        present.insert(store.keyAt(p));

    qsizetype pos = i;
    for (qsizetype t = j; t < k;) {
        const QString &key = nextKeys.at(t);
        if (pos < e && store.keyAt(pos) == key) {
            changed |= replaceRow(store, pos, next.at(t), changedRoles);
            ++pos, ++t;
            continue;
        }
        if (present.contains(key)) {
            qsizetype at = pos + 1;
            while (at < e && store.keyAt(at) != key)
                ++at;
            Q_ASSERT(at < e);
            beginMoveRows({}, int(at), int(at), {}, int(pos));
            store.move(at, pos);
            endMoveRows();
            changed = true;
            replaceRow(store, pos, next.at(t), changedRoles);
            ++pos, ++t;
            continue;
        }
        qsizetype u = t;
        while (u < k && !present.contains(nextKeys.at(u)))
            ++u;
        beginInsertRows({}, int(pos), int(pos + (u - t) - 1));
        store.insert(pos, next, nextKeys, t, u);
        endInsertRows();
        changed = true;
        pos += u - t;
        e += u - t;
        t = u;
    }
    return changed;
}

} // namespace talvo
