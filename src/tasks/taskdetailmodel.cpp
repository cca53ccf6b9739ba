/*
 * Turns one task's fetched page into rows for a conversation view and keeps the page, the composer
 * and the user's actions in step. A poll loop fetches through the TasksModel, and a page that
 * differs from the held one has its rows rebuilt. Changing the model, the task id or the active
 * flag cancels the running loop before another starts. Sends, stops and answers are coroutines
 * that fetch the page again afterwards. Each coroutine holds a QPointer to the object and tests it
 * after waiting, because the object can be destroyed meanwhile.
 */
#include "taskdetailmodel.h"

#include "dates.h"
#include "sleeper.h"
#include "tasktext.h"
#include "text.h"

#include <QHash>
#include <QSet>

namespace talvo {

QVariant TaskDetailRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const auto &r = m_rows[index.row()];
    switch (role) {
    case KeyRole:
        return r.key;
    case IsAskRole:
        return r.isAsk;
    case TrailingRole:
        return r.trailing;
    case FromChatRole:
        return r.fromChat;
    case TextRole:
        return r.text;
    case HasAskRole:
        return r.ask.has_value();
    case AskRole:
        return r.ask ? QVariant(r.ask->toVariant()) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskDetailRowsModel::roleNames() const
{
    return {{KeyRole, "key"},
            {IsAskRole, "isAsk"},
            {TrailingRole, "trailing"},
            {FromChatRole, "fromChat"},
            {TextRole, "text"},
            {HasAskRole, "hasAsk"},
            {AskRole, "ask"}};
}

void TaskDetailRowsModel::setRows(const QList<TaskDetailRow> &rows)
{
    diffInto(m_rows, rows, [](const TaskDetailRow &r) { return r.key; });
}

QList<TaskDetailRow> taskDetailRows(const TaskPage &page)
{
    // The first ask with a given interaction id wins; a plain insert would let a later duplicate
    // replace it.
    QHash<QString, TaskAsk> asksById;
    for (const auto &a : page.asks)
        if (!asksById.contains(a.interactionId))
            asksById.insert(a.interactionId, a);
    QSet<QString> referenced;
    for (const auto &m : page.messages)
        if (m.interactionId)
            referenced.insert(*m.interactionId);

    QList<TaskDetailRow> rows;
    QHash<QString, int> seen;
    // Gives repeated keys a numbered suffix so that rows stay distinct for diffInto and answerRow.
    // With message id 7 twice, n is 0 and then 1, giving "m:7" and "m:7#2".
    auto uniqueKey = [&seen](const QString &key) {
        const int n = seen[key]++;
        return n == 0 ? key : key + u'#' + QString::number(n + 1);
    };
    for (const auto &m : page.messages) {
        std::optional<TaskAsk> ask;
        if (m.interactionId) {
            auto it = asksById.constFind(*m.interactionId);
            if (it != asksById.cend())
                ask = *it;
        }
        const bool isUser = m.role == QLatin1String("user");
        // A user message whose interaction id matches no ask on the page has no ask here and is
        // kept as an ordinary row.
        if (isUser && ask)
            continue;
        TaskDetailRow row;
        row.key = uniqueKey(QStringLiteral("m:") + QString::number(m.id));
        row.trailing = isUser || m.fromChat;
        row.fromChat = m.fromChat;
        row.text = m.content;
        row.ask = ask;
        rows.append(row);
    }
    // This walks page.asks rather than the map, so two open asks that share an unreferenced id
    // both get a row, "a:x" and "a:x#2".
    for (const auto &a : page.asks) {
        if (a.status != QLatin1String("open") || referenced.contains(a.interactionId))
            continue;
        TaskDetailRow row;
        row.key = uniqueKey(QStringLiteral("a:") + a.interactionId);
        row.isAsk = true;
        row.text = a.prompt;
        row.ask = a;
        rows.append(row);
    }
    return rows;
}

TaskDetailModel::TaskDetailModel(QObject *parent) : QObject(parent), m_rows(new TaskDetailRowsModel(this))
{
    // title() and the composer both read these four pieces of state, so a change to one of them
    // has to refresh both. The draft is connected separately below because it affects showsStop()
    // but not the title.
    for (auto changed : {&TaskDetailModel::pageChanged, &TaskDetailModel::errorChanged, &TaskDetailModel::modelChanged,
                         &TaskDetailModel::taskIdChanged}) {
        connect(this, changed, this, &TaskDetailModel::titleChanged);
        connect(this, changed, this, &TaskDetailModel::updateComposer);
    }
    connect(this, &TaskDetailModel::draftChanged, this, &TaskDetailModel::updateComposer);
    // Records what the composer shows at the start, so the first updateComposer() compares against
    // a real value and does not announce a change that did not happen.
    m_composerPlaceholder = placeholder();
}

QString TaskDetailModel::title() const
{
    if (m_page)
        return m_page->task.title;
    if (m_model) {
        // m_taskId is optional, and an absent one equals no string, so an id that was not set
        // matches no task, not even one with an empty id.
        for (const auto &task : m_model->tasks())
            if (task.taskId == m_taskId)
                return task.title;
    }
    return m_error.isEmpty() ? QString() : tr("Task");
}

TaskDetailModel::~TaskDetailModel()
{
    if (m_pollToken)
        m_pollToken->cancel();
}

QString TaskDetailModel::messageFailedText()
{
    return tr("Your message could not be sent. Try again.");
}
QString TaskDetailModel::stopFailedText()
{
    return tr("The task could not be stopped. Try again.");
}
QString TaskDetailModel::answerFailedText()
{
    return tr("Your answer could not be sent. Try again.");
}

void TaskDetailModel::setModel(TasksModel *model)
{
    if (m_model == model)
        return;
    QObject::disconnect(m_tasksConnection);
    m_model = model;
    if (model)
        m_tasksConnection = connect(model, &TasksModel::tasksChanged, this, [this] {
            emit titleChanged();
            updateComposer();
        });
    emit modelChanged();
    restartPolling();
}

void TaskDetailModel::setTaskId(const QString &taskId)
{
    // An absent id differs from an empty one, so setting "" on a fresh object counts as a change.
    if (m_taskId == taskId)
        return;
    m_taskId = taskId;
    emit taskIdChanged();
    restartPolling();
}

void TaskDetailModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    restartPolling();
}

void TaskDetailModel::restartPolling()
{
    if (m_pollToken) {
        m_pollToken->cancel();
        m_pollToken.reset();
    }
    if (!m_active || !m_model || !m_taskId)
        return;
    // A new token for each loop lets the old one stay cancelled while this one runs. A QCoro task
    // starts at once and continues after its handle is dropped, so the result can be ignored.
    m_pollToken = CancelToken();
    pollPage(*m_pollToken);
}

QString TaskDetailModel::composerStatus() const
{
    if (m_page)
        return m_page->task.status;
    // After a failed first fetch the list's status is not used: a task listed as "working" gives
    // an empty status here, so isLive() is false and placeholder() offers to start it again.
    if (!m_error.isEmpty() || !m_model)
        return QString();
    for (const auto &task : m_model->tasks())
        if (task.taskId == m_taskId)
            return task.status;
    return QString();
}

bool TaskDetailModel::isLive() const
{
    const QString s = composerStatus();
    return s == QLatin1String("working") || s == QLatin1String("needs_you");
}

void TaskDetailModel::updateComposer()
{
    const QString shown = placeholder();
    const bool stop = showsStop();
    if (shown == m_composerPlaceholder && stop == m_composerStop)
        return;
    m_composerPlaceholder = shown;
    m_composerStop = stop;
    emit composerChanged();
}

QString TaskDetailModel::caption() const
{
    if (!m_page || m_page->messages.isEmpty())
        return QString();
    const auto date = parseServerDate(m_page->messages.first().createdAt);
    return tr("%1 \u00B7 Started from your chat")
        .arg(relativeDayLabel(date, TaskClock::now(), TaskClock::zone(), TaskClock::locale()));
}

void TaskDetailModel::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    emit draftChanged();
}

bool TaskDetailModel::canSend() const
{
    return !text::trimmedWhitespaceAndNewlines(m_draft).isEmpty();
}

QString TaskDetailModel::placeholder() const
{
    if (isLive())
        return tr("Message this task");
    // While the first page loads and the task list does not know the task,
    // nothing says it has ended.
    if (!m_page && m_error.isEmpty() && composerStatus().isEmpty())
        return tr("Message this task");
    return tr("Message to start it again");
}

std::chrono::milliseconds TaskDetailModel::nextPause() const
{
    // isWorking() reads the page alone, so "needs_you", an ended task and a page that has not come
    // get the idle pause.
    return isWorking() ? TasksModel::workingPause : TasksModel::idlePause;
}

void TaskDetailModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void TaskDetailModel::setAnswering(bool answering)
{
    if (m_answering == answering)
        return;
    m_answering = answering;
    emit answeringChanged();
}

void TaskDetailModel::storePage(TaskPage page)
{
    // An unchanged poll result leaves the rows alone. With no page yet the comparison is unequal,
    // so the first one is stored. The rows are updated before pageChanged so that handlers see
    // both in step.
    if (m_page != page) {
        m_page = std::move(page);
        m_rows->setRows(taskDetailRows(*m_page));
        emit pageChanged();
    }
    setError(QString());
}

QCoro::Task<> TaskDetailModel::reload(CancelToken cancel)
{
    QPointer<TaskDetailModel> self(this);
    QPointer<TasksModel> model = m_model;
    if (!model || !m_taskId)
        co_return;
    // Copied because m_taskId can change during the fetch; a result or failure for the earlier id
    // is then dropped.
    const QString taskId = *m_taskId;
    try {
        TaskPage page = co_await model->page(taskId, cancel);
        if (!self || self->m_taskId != taskId)
            co_return;
        storePage(std::move(page));
    } catch (const std::exception &e) {
        if (!self || cancel.isCancelled() || self->m_taskId != taskId)
            co_return;
        // Once a page is held, a failed refresh leaves it on show and reports nothing.
        if (!m_page)
            setError(describe(e));
    }
}

QCoro::Task<> TaskDetailModel::pollPage(CancelToken cancel)
{
    QPointer<TaskDetailModel> self(this);
    while (!cancel.isCancelled()) {
        co_await reload(cancel);
        if (!self || cancel.isCancelled())
            co_return;
        // Read after the fetch, so a task that has just started working gets the short pause right
        // away.
        const auto pause = nextPause();
        Sleeper *sleeper = m_model ? m_model->sleeper() : Sleeper::system();
        co_await sleeper->sleep(pause, cancel);
        if (!self)
            co_return;
    }
}

void TaskDetailModel::sendDraft()
{
    const QString text = text::trimmedWhitespaceAndNewlines(m_draft);
    if (text.isEmpty())
        return;
    setDraft(QString());
    runSend(text);
}

QCoro::Task<> TaskDetailModel::runSend(QString text)
{
    QPointer<TaskDetailModel> self(this);
    QPointer<TasksModel> model = m_model;
    const QString taskId = m_taskId.value_or(QString());
    bool failed = !model;
    if (model) {
        try {
            co_await model->send(text, taskId);
        } catch (const std::exception &) {
            failed = true;
        }
    }
    if (self && failed) {
        self->setDraft(text);
        self->setError(messageFailedText());
    }
    if (self)
        co_await self->reload();
    if (model)
        co_await model->load();
}

void TaskDetailModel::stopTask()
{
    runStop();
}

QCoro::Task<> TaskDetailModel::runStop()
{
    QPointer<TaskDetailModel> self(this);
    QPointer<TasksModel> model = m_model;
    const QString taskId = m_taskId.value_or(QString());
    bool failed = !model;
    if (model) {
        try {
            co_await model->stop(taskId);
        } catch (const std::exception &) {
            failed = true;
        }
    }
    if (self && failed)
        self->setError(stopFailedText());
    // The list is not loaded here because TasksModel::stop() does that itself once the request
    // succeeds.
    if (self)
        co_await self->reload();
}

void TaskDetailModel::answerRow(const QString &key, const QString &optionId)
{
    for (const auto &row : m_rows->rows()) {
        if (row.key == key && row.ask) {
            // Must come before runAnswer(), which starts running at once and clears the flag at
            // its end; in the other order an answer that finished without waiting would leave the
            // flag set.
            setAnswering(true);
            runAnswer(*row.ask, optionId);
            return;
        }
    }
}

// The ask is taken by value because a poll can replace the rows while the answer is on its way.
// The flag set by answerRow() stays on until the page and the list have been fetched again.
QCoro::Task<> TaskDetailModel::runAnswer(TaskAsk ask, QString optionId)
{
    QPointer<TaskDetailModel> self(this);
    QPointer<TasksModel> model = m_model;
    bool failed = !model;
    if (model) {
        try {
            co_await model->answer(ask, optionId);
        } catch (const std::exception &) {
            failed = true;
        }
    }
    if (self && failed)
        self->setError(answerFailedText());
    if (self)
        co_await self->reload();
    if (model)
        co_await model->load();
    if (self)
        self->setAnswering(false);
}

} // namespace talvo
