/*
 * Supplies the diff templates with distinct keys and with role values read through data() before
 * and after a row changes.
 */
#include "keyedlistmodel.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace talvo {

QList<QString> KeyedListModel::uniqueKeys(QList<QString> keys)
{
    // Keys come from the service, so one may look like a numbered repeat
    // ("a", "a", "a\u001f2"): a number already taken is passed over.
    QSet<QString> taken;
    taken.reserve(keys.size());
    QHash<QString, int> next;
    for (QString &key : keys) {
        const qsizetype before = taken.size();
        taken.insert(key);
        if (taken.size() != before)
            continue;
        // Kept per key, so a further repeat goes on from the last number tried. A new entry starts
        // at 0 and is raised to 2: "a", "a", "a" gives suffixes 2 and 3.
        int &n = next[key];
        n = std::max(n, 2);
        QString numbered;
        do
            numbered = key + QChar(0x1f) + QString::number(n++);
        while (taken.contains(numbered));
        taken.insert(numbered);
        key = std::move(numbered);
    }
    return keys;
}

QList<QVariant> KeyedListModel::roleValues(int row)
{
    if (m_roles.isEmpty()) {
        m_roles = roleNames().keys();
        std::sort(m_roles.begin(), m_roles.end());
    }
    const QModelIndex at = index(row);
    QList<QVariant> values;
    values.reserve(m_roles.size());
    for (const int role : std::as_const(m_roles))
        values.append(data(at, role));
    return values;
}

// Compares by position in `m_roles`, so `before` must come from an earlier roleValues() call,
// which also fills that list.
QList<int> KeyedListModel::rolesChangedSince(int row, const QList<QVariant> &before)
{
    const QModelIndex at = index(row);
    QList<int> changed;
    for (qsizetype r = 0; r < m_roles.size(); ++r) {
        if (data(at, m_roles.at(r)) != before.at(r))
            changed.append(m_roles.at(r));
    }
    return changed;
}

void KeyedListModel::emitRowChanged(qsizetype row, const QList<int> &roles)
{
    const QModelIndex at = index(int(row));
    // Qt takes an empty role list to mean every role, so replaceRow() calls this only with a
    // filled one.
    emit dataChanged(at, at, roles);
}

} // namespace talvo
