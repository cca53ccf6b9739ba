/*
 * Converts the service's JSON bodies into plain value structs and turns tasks and asks into
 * variant maps for QML. TaskPage and TaskList are decoded by applying the decoders of the smaller
 * records to their nested values, so a change to the task or ask fields reaches both bodies.
 * Timestamps stay text here; ordering and date parsing happen in the models that use them.
 */
#include "taskrecords.h"

#include "json.h"

#include <QVariantList>

namespace talvo {

TalvoTask TalvoTask::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TalvoTask");
    TalvoTask t;
    t.taskId = r.string("taskId");
    t.title = r.string("title");
    t.status = r.string("status");
    t.result = r.optString("result");
    t.createdAt = r.string("createdAt");
    t.lastActivityAt = r.string("lastActivityAt");
    t.fromWebChat = r.boolean("fromWebChat");
    t.dismissedAt = r.optString("dismissedAt");
    return t;
}

QVariantMap TalvoTask::toVariant() const
{
    // The keys repeat the JSON names read in decode(), and an absent optional becomes an invalid
    // QVariant, so a missing result stays distinct from an empty one.
    return {
        {QStringLiteral("taskId"), taskId},
        {QStringLiteral("title"), title},
        {QStringLiteral("status"), status},
        {QStringLiteral("result"), result ? QVariant(*result) : QVariant()},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("lastActivityAt"), lastActivityAt},
        {QStringLiteral("fromWebChat"), fromWebChat},
        {QStringLiteral("dismissedAt"), dismissedAt ? QVariant(*dismissedAt) : QVariant()},
    };
}

TaskAsk::Option TaskAsk::Option::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TaskAsk.Option");
    return Option{r.string("id"), r.string("label")};
}

TaskAsk TaskAsk::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TaskAsk");
    TaskAsk a;
    a.interactionId = r.string("interactionId");
    a.taskId = r.string("taskId");
    a.kind = r.string("kind");
    a.prompt = r.string("prompt");
    a.options = r.list("options", &Option::decode);
    a.status = r.string("status");
    a.approved = r.optBoolean("approved");
    return a;
}

QVariantMap TaskAsk::toVariant() const
{
    QVariantList opts;
    // Options become maps because QML cannot read the fields of a plain struct. AskRowsModel takes
    // this list out by its key "options", so the key must not change alone.
    for (const auto &o : options)
        opts.append(QVariantMap{{QStringLiteral("id"), o.id}, {QStringLiteral("label"), o.label}});
    return {
        {QStringLiteral("interactionId"), interactionId},
        {QStringLiteral("taskId"), taskId},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("options"), opts},
        {QStringLiteral("status"), status},
        {QStringLiteral("approved"), approved ? QVariant(*approved) : QVariant()},
    };
}

TaskMessage TaskMessage::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TaskMessage");
    TaskMessage m;
    // Read as 64 bits; taskDetailRows() builds the row key from this number, so a narrower type
    // could make two messages collide.
    m.id = r.int64("id");
    m.role = r.string("role");
    m.content = r.string("content");
    m.createdAt = r.string("createdAt");
    m.fromChat = r.boolean("fromChat");
    // Refers to an ask of the same page by its interactionId; taskDetailRows() does the matching.
    m.interactionId = r.optString("interactionId");
    return m;
}

TaskPage TaskPage::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TaskPage");
    TaskPage p;
    p.task = TalvoTask::decode(r.object("task"));
    p.messages = r.list("messages", &TaskMessage::decode);
    p.asks = r.list("asks", &TaskAsk::decode);
    return p;
}

TaskList TaskList::decode(const QJsonValue &value)
{
    const json::Reader r(value, "TaskList");
    TaskList l;
    l.tasks = r.list("tasks", &TalvoTask::decode);
    l.asks = r.list("asks", &TaskAsk::decode);
    return l;
}

} // namespace talvo
