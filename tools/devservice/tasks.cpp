/*
 * Keeps a list of tasks in memory, each with its messages and its questions, and serves it over
 * HTTP. The constructor seeds sample tasks in different states and registers the routes; GET
 * requests read the list and POST requests change it. Work is simulated with single-shot timers
 * that move a task from working to done or post a canned reply. Those callbacks hold a task id
 * rather than a pointer and look the task up again when they fire, because the list may have grown
 * or the task may have changed by then.
 */
#include "areas.h"

namespace talvo::dev {

// The trailing slash matters: action() cuts this many bytes off the path and expects the rest to
// start with the task id.
static const QByteArray tasksPrefix = QByteArrayLiteral("/api/v1/tasks/");

TasksArea::TasksArea(DevService &service) : QObject(&service), m_service(service)
{
    // Hands back a reference into m_tasks so that a block can add messages and asks in place. Each
    // block finishes with its reference before the next call appends, since an append may move the
    // elements.
    auto make = [this](const QString &id, const QString &title, const QString &status, qint64 createdAgo,
                       qint64 activeAgo, bool fromWebChat) -> Task & {
        Task t;
        t.task = QJsonObject{{"taskId", id},
                             {"title", title},
                             {"status", status},
                             {"createdAt", isoAgo(createdAgo)},
                             {"lastActivityAt", isoAgo(activeAgo)},
                             {"fromWebChat", fromWebChat}};
        m_tasks.append(t);
        return m_tasks.last();
    };

    {
        Task &t = make("task-flights", "Find flights to Lisbon for the long weekend", "working", 1200, 60, true);
        addMessage(t, "user", "Find flights to Lisbon for the long weekend, leaving Friday evening.", true);
        addMessage(t, "agent",
                   "Looking at Friday evening departures with three airlines. I'll compare prices "
                   "and baggage rules.",
                   false);
        // The timer starts during construction, so this task turns to done by itself once
        // taskStepMs has passed, unless it is stopped first.
        finishLater("task-flights", "Best option: **TAP 1361** on Friday at 19:05, back Monday at 21:40, "
                                    "£184 return with a cabin bag.");
    }
    {
        Task &t = make("task-table", "Book a table for four on Saturday", "needs_you", 3600, 300, true);
        addMessage(t, "user", "Book a table for four on Saturday evening, somewhere with vegetarian options.", true);
        addMessage(t, "agent", "I found a table at **Casa Alma** for 19:30.", false, "ask-table");
        // The interactionId matches the one on the agent message above, which ties the question to
        // its place in the conversation. The open status lets action() accept an answer, and the
        // option id "approve" is the value it tests for.
        t.asks.append(QJsonObject{{"interactionId", "ask-table"},
                                  {"taskId", "task-table"},
                                  {"kind", "approval"},
                                  {"prompt", "Casa Alma has a table for four at **19:30** on Saturday. "
                                             "Shall I book it?"},
                                  {"options", QJsonArray{QJsonObject{{"id", "approve"}, {"label", "Book it"}},
                                                         QJsonObject{{"id", "decline"}, {"label", "Not this one"}}}},
                                  {"status", "open"}});
    }
    {
        Task &t = make("task-insurance", "Compare home insurance quotes", "done", 3 * day, 2 * day, false);
        t.task.insert("result", "The best value is **Harbor Mutual** at £212 a year, with the same cover as "
                                "now and a £100 lower excess.");
        addMessage(t, "user", "Compare home insurance quotes for the flat.", false);
        addMessage(t, "agent", "Should I include contents cover?", false, "ask-contents");
        // Seeded in the shape that action() leaves behind after an approval: status answered,
        // approved true, and a user message carrying the chosen label and the same interactionId.
        t.asks.append(QJsonObject{{"interactionId", "ask-contents"},
                                  {"taskId", "task-insurance"},
                                  {"kind", "approval"},
                                  {"prompt", "Should I include contents cover?"},
                                  {"options", QJsonArray{QJsonObject{{"id", "approve"}, {"label", "Yes"}},
                                                         QJsonObject{{"id", "decline"}, {"label", "No"}}}},
                                  {"status", "answered"},
                                  {"approved", true}});
        addMessage(t, "user", "Yes", false, "ask-contents");
        addMessage(t, "agent", "Done. Four quotes compared; the summary is in the result.", false);
    }
    {
        // Activity is given as an age, so subtracting 600 puts the last activity 600 after
        // creation.
        Task &t = make("task-parcel", "Track the returned parcel", "failed", 5 * day, 5 * day - 600, true);
        t.task.insert("result", "The carrier's tracking page did not answer. Try again later.");
        addMessage(t, "user", "Where is the parcel I sent back to Northwind?", true);
    }
    {
        Task &t = make("task-newsletters", "Unsubscribe from shop newsletters", "stopped", 9 * day, 9 * day, false);
        addMessage(t, "user", "Unsubscribe me from the shop newsletters I never read.", false);
        addMessage(t, "agent", "Stopped at your request after 4 of 11.", false);
    }
    {
        Task &t = make("task-gift", "Pick a birthday gift for Alex", "done", 2 * day, 86400, true);
        t.task.insert("result", "Ordered the ceramic pour-over set; it arrives on Thursday.");
        // An age of 80000 is smaller than the 86400 given for the last activity, so the dismissal
        // falls after it.
        t.task.insert("dismissedAt", isoAgo(80000));
        addMessage(t, "user", "Pick a birthday gift for Alex, around £40. They love coffee.", true);
    }

    service.route("GET", "/api/v1/tasks", [this](const test::RecordedRequest &) {
        // The option is read on each request, not once at registration.
        if (m_service.options().tasksOff)
            return failure(404, QStringLiteral("Tasks are not available for this account."),
                           QStringLiteral("not_found"));
        return list();
    });
    service.routePrefix("GET", tasksPrefix, [this](const test::RecordedRequest &r) { return page(r); });
    service.routePrefix("POST", tasksPrefix, [this](const test::RecordedRequest &r) { return action(r); });
}

// Returns a pointer into m_tasks, or nullptr for an unknown id. Use it at once and don't keep it
// across an append or a timer.
TasksArea::Task *TasksArea::find(const QString &taskId)
{
    for (auto &t : m_tasks) {
        if (t.task.value("taskId").toString() == taskId)
            return &t;
    }
    return nullptr;
}

// Returns a copy of the task's JSON without its messages or asks. An unknown id gives an empty
// object.
QJsonObject TasksArea::task(const QString &taskId) const
{
    for (const auto &t : m_tasks) {
        if (t.task.value("taskId").toString() == taskId)
            return t.task;
    }
    return {};
}

void TasksArea::addMessage(Task &task, const QString &role, const QString &content, bool fromChat,
                           const QString &interactionId)
{
    // The counter is shared by all tasks, so message ids rise across the whole area and don't
    // restart for each task.
    QJsonObject m{{"id", ++m_nextMessageId},
                  {"role", role},
                  {"content", content},
                  {"createdAt", isoAgo(0)},
                  {"fromChat", fromChat}};
    // The key is left out for plain messages, so its presence marks a message that belongs to a
    // question. The activity time is not updated here; callers that need it call touch()
    // themselves.
    if (!interactionId.isEmpty())
        m.insert("interactionId", interactionId);
    task.messages.append(m);
}

void TasksArea::touch(Task &task)
{
    task.task.insert("lastActivityAt", isoAgo(0));
}

// A working task finishes on its own after a while.
void TasksArea::finishLater(const QString &taskId, const QString &result)
{
    // Passing this as the context object drops the callback if the area is destroyed first. The
    // status is checked when the timer fires, not when it is set: a task stopped in the meantime
    // keeps its stopped status and gets no result.
    QTimer::singleShot(m_service.options().taskStepMs, this, [this, taskId, result] {
        Task *t = find(taskId);
        if (!t || t->task.value("status").toString() != QLatin1String("working"))
            return;
        t->task.insert("status", "done");
        t->task.insert("result", result);
        addMessage(*t, "agent", result, false);
        touch(*t);
    });
}

QString TasksArea::startFromChat(const QString &title)
{
    // The counter keeps the ids of chat tasks distinct, and the returned id is what find() and the
    // routes accept.
    const QString id = QStringLiteral("task-chat-%1").arg(m_nextTask++);
    Task t;
    t.task = QJsonObject{{"taskId", id},
                         {"title", title},
                         {"status", "working"},
                         {"createdAt", isoAgo(0)},
                         {"lastActivityAt", isoAgo(0)},
                         {"fromWebChat", true}};
    addMessage(t, "user", title, true);
    addMessage(t, "agent", "Starting now. I'll post what I find here.", false);
    m_tasks.append(t);
    finishLater(id, QStringLiteral("Finished: **%1**. Three good options are listed in this task.").arg(title));
    return id;
}

test::Reply TasksArea::list() const
{
    QJsonArray tasks, asks;
    for (const auto &t : m_tasks) {
        tasks.append(t.task);
        // Asks from all tasks go into one flat array, whatever their status. A reader matches them
        // to tasks through the taskId inside each ask.
        for (const auto &a : t.asks)
            asks.append(a);
    }
    return ok({{"tasks", tasks}, {"asks", asks}});
}

static test::Reply noTask()
{
    return failure(404, QStringLiteral("That task does not exist."), QStringLiteral("not_found"));
}

test::Reply TasksArea::page(const test::RecordedRequest &request)
{
    Task *t = find(pathAfter(request, tasksPrefix));
    if (!t)
        return noTask();
    QJsonArray messages, asks;
    for (const auto &m : t->messages)
        messages.append(m);
    for (const auto &a : t->asks)
        asks.append(a);
    return ok({{"task", t->task}, {"messages", messages}, {"asks", asks}});
}

test::Reply TasksArea::action(const test::RecordedRequest &request)
{
    // "/api/v1/tasks/<id>/<action>": the id is one encoded segment.
    const QByteArray rest = request.path.mid(tasksPrefix.size());
    // For "task-table/answers" the slash is at 10, giving the id "task-table" and the verb
    // "answers". A result of -1 means no verb and 0 means an empty id; both are refused. Decoding
    // comes after the split, so an encoded slash inside the id is not taken for the separator.
    const auto slash = rest.lastIndexOf('/');
    if (slash <= 0)
        return failure(404, QStringLiteral("Not found"), QStringLiteral("not_found"));
    const QString taskId = QUrl::fromPercentEncoding(rest.left(slash));
    const QByteArray verb = rest.mid(slash + 1);
    Task *t = find(taskId);
    if (!t)
        return noTask();
    const QString status = t->task.value("status").toString();
    const bool active = status == QLatin1String("working") || status == QLatin1String("needs_you");

    if (verb == "dismiss") {
        // A repeated dismissal succeeds but keeps the first time. It is accepted in any status and
        // does not count as activity.
        if (!t->task.contains("dismissedAt"))
            t->task.insert("dismissedAt", isoAgo(0));
        return ok();
    }
    if (verb == "stop") {
        if (!active)
            return failure(409, QStringLiteral("This task has already finished."), QStringLiteral("conflict"));
        t->task.insert("status", "stopped");
        // Closing the open questions makes a later answer fail with 409 instead of setting the
        // stopped task back to working.
        for (auto &a : t->asks) {
            if (a.value("status").toString() == QLatin1String("open"))
                a.insert("status", "closed");
        }
        addMessage(*t, "agent", "Stopped at your request.", false);
        touch(*t);
        return ok();
    }
    // Parsed only here because dismiss and stop need no body.
    const auto body = bodyObject(request);
    if (verb == "messages") {
        if (!body || !body->value("message").isString())
            return failure(400, QStringLiteral("A message needs some text."), QStringLiteral("bad_request"));
        addMessage(*t, "user", body->value("message").toString(), false);
        touch(*t);
        // The reply is posted even if the task's status has changed by then; only a missing task
        // suppresses it.
        QTimer::singleShot(m_service.options().taskReplyMs, this, [this, taskId] {
            if (Task *t = find(taskId)) {
                addMessage(*t, "agent", "Noted. I'll take that into account.", false);
                touch(*t);
            }
        });
        return ok();
    }
    if (verb == "answers") {
        if (!body || !body->value("interactionId").isString() || !body->value("optionId").isString())
            return failure(400, QStringLiteral("An answer needs a question and an option."),
                           QStringLiteral("bad_request"));
        const QString interactionId = body->value("interactionId").toString();
        const QString optionId = body->value("optionId").toString();
        for (auto &a : t->asks) {
            if (a.value("interactionId").toString() != interactionId)
                continue;
            // Covers both answered and closed questions. This check and the option check below run
            // before anything is written, so a refused answer leaves the task as it was.
            if (a.value("status").toString() != QLatin1String("open"))
                return failure(409, QStringLiteral("This question was already answered."), QStringLiteral("conflict"));
            // An empty label after the loop means that no option had the given id.
            QString label;
            for (const auto &o : a.value("options").toArray()) {
                if (o.toObject().value("id").toString() == optionId)
                    label = o.toObject().value("label").toString();
            }
            if (label.isEmpty())
                return failure(400, QStringLiteral("That is not one of the choices."), QStringLiteral("bad_request"));
            a.insert("status", "answered");
            // Only approval questions get the approved flag; choosing "decline" stores false.
            if (a.value("kind").toString() == QLatin1String("approval"))
                a.insert("approved", optionId == QLatin1String("approve"));
            addMessage(*t, "user", label, false, interactionId);
            // The status has to be working again or the timer set below would do nothing when it
            // fires. Approving ask-table takes task-table from needs_you to working, then after
            // taskStepMs to done with "All done: **Book it**."
            t->task.insert("status", "working");
            touch(*t);
            finishLater(taskId, optionId == QLatin1String("approve") ? QStringLiteral("All done: **%1**.").arg(label)
                                                                     : QStringLiteral("Understood. I left it there."));
            return ok();
        }
        // Reached only when no ask of this task has the given interactionId.
        return failure(404, QStringLiteral("That question does not exist."), QStringLiteral("not_found"));
    }
    return failure(404, QStringLiteral("Not found"), QStringLiteral("not_found"));
}

} // namespace talvo::dev
