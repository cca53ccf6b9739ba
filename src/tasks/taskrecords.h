#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace talvo {

// One task of the user, as the service lists it.
struct TalvoTask {
    QString taskId;
    QString title;
    QString status;
    std::optional<QString> result;
    QString createdAt;
    QString lastActivityAt;
    bool fromWebChat = false;
    std::optional<QString> dismissedAt;

    static TalvoTask decode(const QJsonValue &value);
    QVariantMap toVariant() const;
    bool operator==(const TalvoTask &) const = default;
};

// A question a task puts to the user.
struct TaskAsk {
    struct Option {
        QString id;
        QString label;
        static Option decode(const QJsonValue &value);
        bool operator==(const Option &) const = default;
    };

    QString interactionId;
    QString taskId;
    QString kind;
    QString prompt;
    QList<Option> options;
    QString status;
    std::optional<bool> approved;

    static TaskAsk decode(const QJsonValue &value);
    QVariantMap toVariant() const;
    bool operator==(const TaskAsk &) const = default;
};

// One message of a task's conversation.
struct TaskMessage {
    qint64 id = 0;
    QString role;
    QString content;
    QString createdAt;
    bool fromChat = false;
    std::optional<QString> interactionId;

    static TaskMessage decode(const QJsonValue &value);
    bool operator==(const TaskMessage &) const = default;
};

// The body of one task's page.
struct TaskPage {
    TalvoTask task;
    QList<TaskMessage> messages;
    QList<TaskAsk> asks;

    static TaskPage decode(const QJsonValue &value);
    bool operator==(const TaskPage &) const = default;
};

// The body of the task list.
struct TaskList {
    QList<TalvoTask> tasks;
    QList<TaskAsk> asks;

    static TaskList decode(const QJsonValue &value);
};

} // namespace talvo
