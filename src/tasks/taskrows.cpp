/*
 * Serves tasks and asks to QML as list rows. A setter hands the new list to diffInto together with
 * a function that gives each row its key, and data() then reads the stored rows by role. A role
 * needs its enum value, its case in data() and its name in roleNames() to agree, or a delegate
 * gets nothing for it.
 */
#include "taskrows.h"

#include "tasktext.h"

namespace talvo {

QVariant TaskRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const auto &t = m_rows[index.row()];
    switch (role) {
    case TaskIdRole:
        return t.taskId;
    case TitleRole:
        return t.title;
    case StatusRole:
        return t.status;
    case StatusWordRole:
        // Derived from the status when asked for, so the record itself holds no word.
        return taskStatusWord(t.status);
    case CreatedAtRole:
        return t.createdAt;
    case LastActivityAtRole:
        return t.lastActivityAt;
    case FromWebChatRole:
        return t.fromWebChat;
    case ResultRole:
        return t.result ? QVariant(*t.result) : QVariant();
    case DismissedAtRole:
        return t.dismissedAt ? QVariant(*t.dismissedAt) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskRowsModel::roleNames() const
{
    return {
        {TaskIdRole, "taskId"},           {TitleRole, "title"},         {StatusRole, "status"},
        {StatusWordRole, "statusWord"},   {CreatedAtRole, "createdAt"}, {LastActivityAtRole, "lastActivityAt"},
        {FromWebChatRole, "fromWebChat"}, {ResultRole, "result"},       {DismissedAtRole, "dismissedAt"},
    };
}

void TaskRowsModel::setTasks(const QList<TalvoTask> &tasks)
{
    diffInto(m_rows, tasks, [](const TalvoTask &t) { return t.taskId; });
}

QVariantMap TaskRowsModel::get(int row) const
{
    // QML can pass a row number that no longer exists; it then gets an empty map instead of a read
    // past the end of the list.
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows[row].toVariant();
}

QVariant AskRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const auto &r = m_rows[index.row()];
    const auto &a = r.ask;
    switch (role) {
    case InteractionIdRole:
        return a.interactionId;
    case TaskIdRole:
        return a.taskId;
    case KindRole:
        return a.kind;
    case PromptRole:
        return a.prompt;
    case OptionsRole:
        // Goes through the variant map so the options have the same shape here as inside the "ask"
        // role.
        return a.toVariant().value(QStringLiteral("options"));
    case StatusRole:
        return a.status;
    case ApprovedRole:
        return a.approved ? QVariant(*a.approved) : QVariant();
    case TaskTitleRole:
        return r.taskTitle ? QVariant(*r.taskTitle) : QVariant();
    case AskRole:
        return a.toVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> AskRowsModel::roleNames() const
{
    return {
        {InteractionIdRole, "interactionId"},
        {TaskIdRole, "taskId"},
        {KindRole, "kind"},
        {PromptRole, "prompt"},
        {OptionsRole, "options"},
        {StatusRole, "status"},
        {ApprovedRole, "approved"},
        {TaskTitleRole, "taskTitle"},
        {AskRole, "ask"},
    };
}

void AskRowsModel::setRows(const QList<AskRow> &rows)
{
    // The line break keeps the two ids apart: without it, task "a" with interaction "bc" and task
    // "ab" with interaction "c" would both give "abc".
    diffInto(m_rows, rows, [](const AskRow &r) { return r.ask.taskId + u'\n' + r.ask.interactionId; });
}

} // namespace talvo
