/*
 * Builds the JSON that the task service would send, and a fixture that joins a tasks model to the
 * fake service. The small builders make tasks, asks and messages with defaults, so a test spells
 * out just what matters to it; these go into a list or page body, which a test registers as a
 * reply. The page tests share the fixture's model between the dock and the detail page.
 */
#pragma once

#include "cotesting.h"
#include "modelchecks.h"
#include "serviceclient.h"
#include "sleeper.h"
#include "tasksmodel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <optional>

namespace talvo::test {

inline QJsonObject taskJson(const QString &id, const QString &status, const QString &createdAt = "2026-01-01T10:00:00Z",
                            const QString &lastActivityAt = "2026-01-01T10:00:00Z", bool fromWebChat = true,
                            std::optional<QString> dismissedAt = std::nullopt, const QString &title = {})
{
    // An empty title becomes "Task" and the id, so a task with an empty title cannot be made here.
    QJsonObject o{{"taskId", id},
                  {"title", title.isEmpty() ? QStringLiteral("Task %1").arg(id) : title},
                  {"status", status},
                  {"createdAt", createdAt},
                  {"lastActivityAt", lastActivityAt},
                  {"fromWebChat", fromWebChat}};
    // Without a value the key is left out altogether, not sent as null.
    if (dismissedAt)
        o.insert("dismissedAt", *dismissedAt);
    return o;
}

// The defaults give an open approval with the two options "decline" and "approve", which are the
// option ids the tests answer with.
inline QJsonObject askJson(const QString &interactionId, const QString &taskId, const QString &status = "open",
                           const QString &kind = "approval", const QString &prompt = "Go ahead?",
                           QJsonArray options = {QJsonObject{{"id", "decline"}, {"label", "Decline"}},
                                                 QJsonObject{{"id", "approve"}, {"label", "Approve"}}})
{
    return QJsonObject{{"interactionId", interactionId},
                       {"taskId", taskId},
                       {"kind", kind},
                       {"prompt", prompt},
                       {"options", options},
                       {"status", status}};
}

inline QJsonObject listJson(const QJsonArray &tasks, const QJsonArray &asks = {})
{
    return QJsonObject{{"tasks", tasks}, {"asks", asks}};
}

inline QJsonObject messageJson(qint64 id, const QString &role, const QString &content, bool fromChat = false,
                               std::optional<QString> interactionId = std::nullopt,
                               const QString &createdAt = "2026-01-01T10:00:00Z")
{
    QJsonObject o{{"id", id}, {"role", role}, {"content", content}, {"createdAt", createdAt}, {"fromChat", fromChat}};
    // Set for a message that refers to an ask; left out otherwise, as with dismissedAt above.
    if (interactionId)
        o.insert("interactionId", *interactionId);
    return o;
}

inline QJsonObject pageJson(const QJsonObject &task, const QJsonArray &messages = {}, const QJsonArray &asks = {})
{
    return QJsonObject{{"task", task}, {"messages", messages}, {"asks", asks}};
}

// A tasks model on the loopback fake service, sleeping on a fake clock.
struct TasksFixture : ServiceClient {
    // The model gets the address of the inherited api. Base classes are built before members and
    // destroyed after them, so the pointer holds for the model's whole life.
    TasksModel model{&api};
    // Declared after the model because it takes the model's row lists, and so destroyed before
    // them.
    ModelChecks checks{model.taskRows(), model.atWorkRows(), model.askRows()};

    // Set before a test can start a load, so no pause of the model runs on real time.
    TasksFixture() { model.setSleeper(&sleeper); }

    static constexpr const char *listPath = "/api/v1/tasks";
    void list(const QJsonObject &body) { service.on("GET", listPath, Reply::json(body)); }
};

} // namespace talvo::test
