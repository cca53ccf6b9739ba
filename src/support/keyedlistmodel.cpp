#include "keyedlistmodel.h"

#include <QHash>

namespace talvo {

QList<QString> KeyedListModel::uniqueKeys(QList<QString> keys)
{
    QHash<QString, int> seen;
    seen.reserve(keys.size());
    for (QString &key : keys) {
        const int n = ++seen[key];
        if (n > 1)
            key += QChar(0x1f) + QString::number(n);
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
    emit dataChanged(at, at, roles);
}

} // namespace talvo
