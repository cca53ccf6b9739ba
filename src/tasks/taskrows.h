#pragma once

#include "keyedrows.h"
#include "taskrecords.h"

#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// Tasks as list rows, keyed by task id.
class TaskRowsModel : public talvo::KeyedRowsBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from TasksModel")
public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        TitleRole,
        StatusRole,
        StatusWordRole,
        CreatedAtRole,
        LastActivityAtRole,
        FromWebChatRole,
        ResultRole,
        DismissedAtRole,
    };
    using KeyedRowsBase::KeyedRowsBase;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setTasks(const QList<TalvoTask> &tasks);
    const QList<TalvoTask> &tasks() const { return m_rows; }
    Q_INVOKABLE QVariantMap get(int row) const;

private:
    QList<TalvoTask> m_rows;
};

// One ask as a row, with the title of its task when the list holds it.
struct AskRow {
    TaskAsk ask;
    std::optional<QString> taskTitle;
    bool operator==(const AskRow &) const = default;
};

// Asks as list rows, keyed by task id and interaction id together (two
// tasks' asks may share an interaction id).
class AskRowsModel : public talvo::KeyedRowsBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from the task models")
public:
    enum Role {
        InteractionIdRole = Qt::UserRole + 1,
        TaskIdRole,
        KindRole,
        PromptRole,
        OptionsRole,
        StatusRole,
        ApprovedRole,
        TaskTitleRole,
        AskRole,
    };
    using KeyedRowsBase::KeyedRowsBase;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(const QList<AskRow> &rows);
    const QList<AskRow> &rows() const { return m_rows; }

private:
    QList<AskRow> m_rows;
};

} // namespace talvo
