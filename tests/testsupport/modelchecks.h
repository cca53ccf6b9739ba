#pragma once

// Every change signal of a list model checked against its data, for as long
// as the checks live; and a list model followed as a view follows it.

#include <QAbstractItemModelTester>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <vector>

namespace talvo::test {

class ModelChecks {
public:
    ModelChecks(std::initializer_list<QAbstractItemModel *> models)
    {
        for (QAbstractItemModel *model : models)
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

// Follows one role of a flat list model only through its change signals,
// as a view does: `values` is what a view would show.
class RoleFollower : public QObject {
public:
    RoleFollower(QAbstractItemModel *model, int role) : m_model(model), m_role(role)
    {
        connect(model, &QAbstractItemModel::modelReset, this, [this] { reread(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int i = first; i <= last; ++i)
                values.insert(i, valueAt(i));
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { values.remove(first, last - first + 1); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                    const QStringList block = values.mid(first, last - first + 1);
                    values.remove(first, block.size());
                    const int at = to > first ? to - int(block.size()) : to;
                    for (int i = 0; i < block.size(); ++i)
                        values.insert(at + i, block.at(i));
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    if (roles.isEmpty() || roles.contains(m_role))
                        for (int i = from.row(); i <= to.row(); ++i)
                            values[i] = valueAt(i);
                });
        reread();
    }

    QStringList values;

private:
    QString valueAt(int row) const { return m_model->index(row, 0).data(m_role).toString(); }
    void reread()
    {
        values.clear();
        for (int i = 0; i < m_model->rowCount(); ++i)
            values.append(valueAt(i));
    }

    QAbstractItemModel *m_model;
    int m_role;
};

} // namespace talvo::test
