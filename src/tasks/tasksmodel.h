#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "taskrecords.h"
#include "taskrows.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

class Sleeper;

// The user's tasks and their open questions for one signed-in session: the
// list as the service last sent it, whether the account has tasks at all,
// the tasks at work that the chat shows, polling, hiding a task from the
// chat, and the operations on one task. Main thread only.
//
// List operations (load, poll, dismiss) absorb every failure; only a 404 of
// the list changes state (tasks unavailable). Per-task operations (page,
// send, answer, stop) hand every failure to the caller.
class TasksModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("TasksModel is made by the shell")
    // undefined until the list first answers; then true or false.
    Q_PROPERTY(QVariant isAvailable READ isAvailableValue NOTIFY isAvailableChanged)
    Q_PROPERTY(bool hasTasks READ hasTasks NOTIFY tasksChanged)
    Q_PROPERTY(talvo::TaskRowsModel *taskRows READ taskRows CONSTANT)
    Q_PROPERTY(talvo::TaskRowsModel *atWorkRows READ atWorkRows CONSTANT)
    // Task ids that have an ask with status "open".
    Q_PROPERTY(QStringList openAskTaskIds READ openAskTaskIds NOTIFY asksChanged)

public:
    explicit TasksModel(APIClient *api, QObject *parent = nullptr);
    ~TasksModel() override;

    // The clock the polling loops sleep on (the task pages use it too).
    void setSleeper(Sleeper *sleeper);
    Sleeper *sleeper() const;

    APIClient *api() const { return m_api; }
    const QList<TalvoTask> &tasks() const { return m_tasks; }
    const QList<TaskAsk> &asks() const { return m_asks; }
    std::optional<bool> isAvailable() const { return m_isAvailable; }
    const QSet<QString> &dismissing() const { return m_dismissing; }

    // Worked out at every read: tasks from the chat that work or wait for
    // the user, neither dismissed nor being dismissed; "needs_you" first,
    // then the newest created.
    QList<TalvoTask> tasksAtWork() const;
    static bool atWorkPrecedes(const TalvoTask &a, const TalvoTask &b);

    // "/api/v1/tasks/<id as one encoded segment><suffix>"; throws
    // TransportError for the ids "." and "..".
    static QString taskPath(const QString &taskId, const QString &suffix = {});

    // Pauses of the polling loop.
    static constexpr std::chrono::milliseconds workingPause{3000};
    static constexpr std::chrono::milliseconds idlePause{15000};
    static constexpr std::chrono::milliseconds unavailablePause{300000};
    std::chrono::milliseconds nextPause() const;

    // The list's request, as load() sends it: the session sends it ahead at
    // start, beside the chat's, so the chat's first screen shows the tasks'
    // strip and asks dock where they stay.
    static AheadRequest listRequest();

    // List operations; none of them fails.
    QCoro::Task<> load(CancelToken cancel = {});
    // Loads, sleeps for nextPause(), again, until `cancel` is cancelled.
    QCoro::Task<> poll(CancelToken cancel);
    QCoro::Task<> dismiss(QString taskId);

    // Per-task operations; they throw what the request throws.
    QCoro::Task<TaskPage> page(QString taskId, CancelToken cancel = {});
    QCoro::Task<> send(QString message, QString taskId);
    QCoro::Task<> answer(TaskAsk ask, QString optionId);
    // Reloads the list after a successful stop.
    QCoro::Task<> stop(QString taskId);

    // For views and the shell: fire-and-forget forms.
    Q_INVOKABLE void dismissTask(const QString &taskId);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void startPolling();
    Q_INVOKABLE void stopPolling();
    bool isPolling() const { return m_pollToken.has_value(); }

    // The title of the first listed task with that id, or undefined.
    Q_INVOKABLE QVariant titleOf(const QString &taskId) const;

    QVariant isAvailableValue() const { return m_isAvailable ? QVariant(*m_isAvailable) : QVariant(); }
    bool hasTasks() const { return !m_tasks.isEmpty(); }
    TaskRowsModel *taskRows() const { return m_taskRows; }
    TaskRowsModel *atWorkRows() const { return m_atWorkRows; }
    AskRowsModel *askRows() const { return m_askRows; }
    QStringList openAskTaskIds() const;

signals:
    void tasksChanged();
    void asksChanged();
    void isAvailableChanged();
    // On every insertion into and removal from `dismissing`.
    void dismissingChanged();

private:
    void applyList(TaskList list);
    void syncAtWork();

    QPointer<APIClient> m_api;
    Sleeper *m_sleeper = nullptr;
    QList<TalvoTask> m_tasks;
    QList<TaskAsk> m_asks;
    std::optional<bool> m_isAvailable;
    QSet<QString> m_dismissing;
    TaskRowsModel *m_taskRows;
    TaskRowsModel *m_atWorkRows;
    AskRowsModel *m_askRows;
    std::optional<CancelToken> m_pollToken;
};

} // namespace talvo
