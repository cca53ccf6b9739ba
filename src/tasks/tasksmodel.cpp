/*
 * Keeps the user's tasks and asks up to date by polling the service, and sends the requests that
 * act on a task. load() fetches the list, applyList() stores what differs and updates the row
 * models, and poll() repeats this with a pause chosen by nextPause(). load() and dismiss() swallow
 * their failures, while page(), send(), answer() and stop() let them reach the caller. Polling
 * runs between startPolling() and stopPolling(), which share one cancel token.
 */
#include "tasksmodel.h"

#include "apiclient.h"
#include "sleeper.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>
#include <algorithm>

namespace talvo {

TasksModel::TasksModel(APIClient *api, QObject *parent)
    : QObject(parent),
      m_api(api),
      m_taskRows(new TaskRowsModel(this)),
      m_atWorkRows(new TaskRowsModel(this)),
      m_askRows(new AskRowsModel(this))
{
}

TasksModel::~TasksModel()
{
    stopPolling();
}

void TasksModel::setSleeper(Sleeper *sleeper)
{
    m_sleeper = sleeper;
}

Sleeper *TasksModel::sleeper() const
{
    return m_sleeper ? m_sleeper : Sleeper::system();
}

QString TasksModel::taskPath(const QString &taskId, const QString &suffix)
{
    // QUrl turns "%2E" back into "." and the network layer then removes dot
    // segments, so these two ids would reach another endpoint however they
    // are encoded, as the empty one would ("/api/v1/tasks/" is the list):
    // they are never sent.
    if (taskId.isEmpty() || taskId == QLatin1String(".") || taskId == QLatin1String(".."))
        throw TransportError(QStringLiteral("This task can't be reached."));
    // The marks a path segment may hold (without ";") stay as they are; a
    // "/" is encoded too, so an id is always exactly one segment.
    static const QByteArray keep = QByteArrayLiteral("!$&'()*+,=:@");
    // For example, the id "a/b" with the suffix "/stop" gives "/api/v1/tasks/a%2Fb/stop".
    return QStringLiteral("/api/v1/tasks/") + QString::fromLatin1(QUrl::toPercentEncoding(taskId, keep)) + suffix;
}

bool TasksModel::atWorkPrecedes(const TalvoTask &a, const TalvoTask &b)
{
    const bool aNeeds = a.status == QLatin1String("needs_you");
    const bool bNeeds = b.status == QLatin1String("needs_you");
    if (aNeeds != bNeeds)
        return aNeeds;
    // Text comparison puts the newest first as long as the timestamps share one format. Equal ones
    // give false both ways, as a sort comparator must.
    return a.createdAt > b.createdAt;
}

QList<TalvoTask> TasksModel::tasksAtWork() const
{
    QList<TalvoTask> out;
    for (const auto &t : m_tasks) {
        // Ids in m_dismissing are left out so that a row disappears at once, before the service
        // has confirmed.
        if (!t.fromWebChat || t.dismissedAt || m_dismissing.contains(t.taskId))
            continue;
        if (t.status != QLatin1String("working") && t.status != QLatin1String("needs_you"))
            continue;
        out.append(t);
    }
    // Stable, so tasks that tie keep the order of m_tasks, newest activity first.
    std::stable_sort(out.begin(), out.end(), &TasksModel::atWorkPrecedes);
    return out;
}

std::chrono::milliseconds TasksModel::nextPause() const
{
    // m_isAvailable is optional: before the first answer it is unset, which does not equal false,
    // so the pause is then chosen by the tasks.
    if (m_isAvailable == false)
        return unavailablePause;
    const bool working = std::any_of(m_tasks.begin(), m_tasks.end(),
                                     [](const TalvoTask &t) { return t.status == QLatin1String("working"); });
    return working ? workingPause : idlePause;
}

void TasksModel::applyList(TaskList list)
{
    // Newest activity first, compared as text; equal texts keep the
    // service's order.
    std::stable_sort(list.tasks.begin(), list.tasks.end(),
                     [](const TalvoTask &a, const TalvoTask &b) { return a.lastActivityAt > b.lastActivityAt; });
    // Compared after sorting, so the same tasks sent in another order cause no update unless their
    // activity times tie.
    if (list.tasks != m_tasks) {
        m_tasks = std::move(list.tasks);
        m_taskRows->setTasks(m_tasks);
        syncAtWork();
        emit tasksChanged();
    }
    if (list.asks != m_asks) {
        m_asks = std::move(list.asks);
        QList<AskRow> rows;
        rows.reserve(m_asks.size());
        for (const auto &a : m_asks)
            rows.append(AskRow{a, std::nullopt});
        m_askRows->setRows(rows);
        emit asksChanged();
    }
    // Unset counts as a change too, so the first list that arrives announces availability, as does
    // the first one after a 404.
    if (m_isAvailable != true) {
        m_isAvailable = true;
        emit isAvailableChanged();
    }
}

void TasksModel::syncAtWork()
{
    m_atWorkRows->setTasks(tasksAtWork());
}

AheadRequest TasksModel::listRequest()
{
    return AheadRequest{QStringLiteral("/api/v1/tasks"), {}, {}};
}

QCoro::Task<> TasksModel::load(CancelToken cancel)
{
    QPointer<TasksModel> self(this);
    QPointer<APIClient> api = m_api;
    if (!api)
        co_return;
    try {
        // A list the session sent ahead at start is taken here.
        const AheadRequest request = listRequest();
        TaskList list = co_await api->sendDecoded<TaskList>("GET", request.path, request.query, std::nullopt,
                                                            request.headers, cancel);
        if (!self)
            co_return;
        applyList(std::move(list));
    } catch (const APIError &error) {
        if (!self)
            co_return;
        // A 404 is taken to mean that the task list is not available; other statuses leave
        // availability as it was. The tasks already held are kept.
        if (error.status() == 404 && m_isAvailable != false) {
            m_isAvailable = false;
            emit isAvailableChanged();
        }
    } catch (const std::exception &) {
        // Transport failures, cancellation, bodies that do not decode: the
        // last good list stays.
    }
}

QCoro::Task<> TasksModel::poll(CancelToken cancel)
{
    QPointer<TasksModel> self(this);
    while (!cancel.isCancelled()) {
        co_await load(cancel);
        if (!self || cancel.isCancelled())
            co_return;
        const auto pause = nextPause();
        Sleeper *sleeper = this->sleeper();
        co_await sleeper->sleep(pause, cancel);
        if (!self)
            co_return;
    }
}

QCoro::Task<> TasksModel::dismiss(QString taskId)
{
    // A second call for an id under way does nothing, so the first call alone decides when the id
    // is released.
    if (m_dismissing.contains(taskId))
        co_return;
    QPointer<TasksModel> self(this);
    m_dismissing.insert(taskId);
    syncAtWork();
    emit dismissingChanged();
    QPointer<APIClient> api = m_api;
    if (api) {
        try {
            const QString path = taskPath(taskId, QStringLiteral("/dismiss"));
            co_await api->send("POST", path);
        } catch (const std::exception &) {
            // A failed dismissal is silent; the reload brings the task back.
        }
    }
    if (!self)
        co_return;
    // The id is released after this load, not before: with the old list still in place the row
    // would come back for a moment. If the new list carries a dismissedAt for the task, the row
    // stays hidden.
    co_await load();
    if (!self)
        co_return;
    m_dismissing.remove(taskId);
    syncAtWork();
    emit dismissingChanged();
}

QCoro::Task<TaskPage> TasksModel::page(QString taskId, CancelToken cancel)
{
    QPointer<APIClient> api = m_api;
    if (!api)
        throw Cancelled();
    // taskPath() can throw before a request is made; inside a coroutine that exception reaches the
    // caller at its co_await, like a failed request.
    co_return co_await api->sendDecoded<TaskPage>("GET", taskPath(taskId), {}, std::nullopt, {}, cancel);
}

QCoro::Task<> TasksModel::send(QString message, QString taskId)
{
    QPointer<APIClient> api = m_api;
    if (!api)
        throw Cancelled();
    QJsonObject body{{QStringLiteral("message"), message}};
    co_await api->send("POST", taskPath(taskId, QStringLiteral("/messages")), {}, body);
}

QCoro::Task<> TasksModel::answer(TaskAsk ask, QString optionId)
{
    QPointer<APIClient> api = m_api;
    if (!api)
        throw Cancelled();
    QJsonObject body{{QStringLiteral("interactionId"), ask.interactionId}, {QStringLiteral("optionId"), optionId}};
    co_await api->send("POST", taskPath(ask.taskId, QStringLiteral("/answers")), {}, body);
}

QCoro::Task<> TasksModel::stop(QString taskId)
{
    QPointer<TasksModel> self(this);
    QPointer<APIClient> api = m_api;
    if (!api)
        throw Cancelled();
    // A failure leaves here at once, without the reload below, so that the caller can report it.
    co_await api->send("POST", taskPath(taskId, QStringLiteral("/stop")));
    if (!self)
        co_return;
    co_await load();
}

void TasksModel::dismissTask(const QString &taskId)
{
    dismiss(taskId);
}

void TasksModel::refresh()
{
    load();
}

void TasksModel::startPolling()
{
    // Starting twice keeps the running loop; a second one would double the requests.
    if (m_pollToken)
        return;
    m_pollToken = CancelToken();
    poll(*m_pollToken);
}

void TasksModel::stopPolling()
{
    if (!m_pollToken)
        return;
    m_pollToken->cancel();
    m_pollToken.reset();
}

QVariant TasksModel::titleOf(const QString &taskId) const
{
    for (const auto &t : m_tasks)
        if (t.taskId == taskId)
            return t.title;
    // An invalid QVariant tells an unknown task from one whose title is empty.
    return {};
}

QStringList TasksModel::openAskTaskIds() const
{
    QStringList out;
    // Open asks of tasks t1, t2, t1 give t1, t2: each id once, in the order of m_asks.
    for (const auto &a : m_asks)
        if (a.status == QLatin1String("open") && !out.contains(a.taskId))
            out.append(a.taskId);
    return out;
}

} // namespace talvo
