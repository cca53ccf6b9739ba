/*
 * Builds the rows of the dock from the tasks model and sends the user's answers to it. Changes of
 * the model or of the hidden list lead to a full rebuild, which the rows model receives as a new
 * list. An answer runs as a coroutine that marks its ask, sends, reloads and unmarks, while the
 * dock or the model may go away at each wait.
 */
#include "taskasksdockmodel.h"

namespace talvo {

TaskAsksDockModel::TaskAsksDockModel(QObject *parent) : QObject(parent), m_rows(new AskRowsModel(this))
{
    connect(m_rows, &KeyedRowsBase::countChanged, this, &TaskAsksDockModel::visibleChanged);
}

QString TaskAsksDockModel::answerFailedText()
{
    return tr("Your answer could not be sent. Try again.");
}

void TaskAsksDockModel::setModel(TasksModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // Both signals matter: rows hold the ask and also the title of its task.
        connect(m_model, &TasksModel::asksChanged, this, &TaskAsksDockModel::rebuild);
        connect(m_model, &TasksModel::tasksChanged, this, &TaskAsksDockModel::rebuild);
    }
    // Done before the signal, so that its handlers already see the new model's rows.
    rebuild();
    emit modelChanged();
}

void TaskAsksDockModel::setHidden(const QStringList &hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    rebuild();
    emit hiddenChanged();
}

void TaskAsksDockModel::setAnswering(const TaskAsk &ask, bool answering)
{
    const QString k = key(ask.taskId, ask.interactionId);
    if (answering)
        m_answering.insert(k);
    else
        m_answering.remove(k);
    // isAnswering() is a method, which QML bindings cannot watch; reading this number makes them
    // run again.
    ++m_answeringRevision;
    emit answeringChanged();
}

void TaskAsksDockModel::rebuild()
{
    QList<AskRow> rows;
    if (m_model) {
        const QSet<QString> hidden(m_hidden.begin(), m_hidden.end());
        for (const auto &ask : m_model->asks()) {
            if (ask.status != QLatin1String("open") || hidden.contains(ask.interactionId))
                continue;
            const QVariant title = m_model->titleOf(ask.taskId);
            rows.append(AskRow{ask, title.isValid() ? std::optional<QString>(title.toString()) : std::nullopt});
        }
    }
    m_rows->setRows(rows);
}

void TaskAsksDockModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void TaskAsksDockModel::answer(const QString &taskId, const QString &interactionId, const QString &optionId)
{
    // Stops a second click from sending another answer while the first is under way.
    if (isAnswering(taskId, interactionId))
        return;
    for (const auto &row : m_rows->rows()) {
        if (row.ask.taskId != taskId || row.ask.interactionId != interactionId)
            continue;
        // Marked before runAnswer, which starts running at once and, without a model, reaches its
        // unmarking before it returns.
        setAnswering(row.ask, true);
        setError(QString());
        runAnswer(row.ask, optionId);
        return;
    }
}

// Takes its arguments by value, as a rebuild during a wait can replace the row they came from.
QCoro::Task<> TaskAsksDockModel::runAnswer(TaskAsk ask, QString optionId)
{
    // Guarded pointers turn null when their object is destroyed, so each is tested again after a
    // wait.
    QPointer<TaskAsksDockModel> self(this);
    QPointer<TasksModel> model = m_model;
    bool failed = false;
    if (model) {
        try {
            co_await model->answer(ask, optionId);
        } catch (const std::exception &) {
            failed = true;
        }
    } else {
        failed = true;
    }
    if (failed && self)
        self->setError(answerFailedText());
    // The reload follows a failed answer too, and the ask stays marked until it ends.
    if (model)
        co_await model->load();
    if (!self)
        co_return;
    setAnswering(ask, false);
}

} // namespace talvo
