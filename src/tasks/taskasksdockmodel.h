#pragma once

#include "taskrows.h"
#include "tasksmodel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// State of the dock of open task asks in the chat: which asks show (open,
// not among the chat's own inputs), which are being answered, and the error
// of the last failed answer. Answers run to their end when the dock goes.
class TaskAsksDockModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::TasksModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QStringList hidden READ hidden WRITE setHidden NOTIFY hiddenChanged)
    Q_PROPERTY(talvo::AskRowsModel *asks READ asks CONSTANT)
    Q_PROPERTY(bool hasAsks READ hasAsks NOTIFY visibleChanged)
    // Raised whenever an ask starts or stops being answered.
    Q_PROPERTY(int answeringRevision READ answeringRevision NOTIFY answeringChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit TaskAsksDockModel(QObject *parent = nullptr);

    TasksModel *model() const { return m_model; }
    void setModel(TasksModel *model);
    QStringList hidden() const { return m_hidden; }
    void setHidden(const QStringList &hidden);
    AskRowsModel *asks() const { return m_rows; }
    bool hasAsks() const { return m_rows->rowCount() > 0; }
    int answeringRevision() const { return m_answeringRevision; }
    QString error() const { return m_error; }

    // Sends the answer of the shown ask of task `taskId` with `interactionId`
    // (the card that was clicked: two tasks may use one interaction id), then
    // reloads the task list; the ask's buttons stay disabled until that
    // reload ends.
    Q_INVOKABLE void answer(const QString &taskId, const QString &interactionId, const QString &optionId);
    Q_INVOKABLE bool isAnswering(const QString &taskId, const QString &interactionId) const
    {
        return m_answering.contains(key(taskId, interactionId));
    }

    static QString answerFailedText();

signals:
    void modelChanged();
    void hiddenChanged();
    void visibleChanged();
    void answeringChanged();
    void errorChanged();

private:
    void rebuild();
    QCoro::Task<> runAnswer(TaskAsk ask, QString optionId);
    void setError(const QString &error);
    void setAnswering(const TaskAsk &ask, bool answering);
    static QString key(const QString &taskId, const QString &interactionId) { return taskId + u'\n' + interactionId; }

    QPointer<TasksModel> m_model;
    QStringList m_hidden;
    AskRowsModel *m_rows;
    QSet<QString> m_answering; // keys of (task id, interaction id)
    int m_answeringRevision = 0;
    QString m_error;
};

} // namespace talvo
