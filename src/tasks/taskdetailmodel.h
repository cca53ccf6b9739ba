#pragma once

#include "keyedrows.h"
#include "taskrecords.h"
#include "tasksmodel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// One row of a task's conversation: a message (with the ask it carries, if
// any) or an open ask that no message refers to.
struct TaskDetailRow {
    QString key;
    bool isAsk = false;
    bool trailing = false; // on the user's side
    bool fromChat = false; // captioned with the assistant's name
    QString text; // message content or ask prompt
    std::optional<TaskAsk> ask;
    bool operator==(const TaskDetailRow &) const = default;
};

class TaskDetailRowsModel : public talvo::KeyedRowsBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from TaskDetailModel")
public:
    enum Role { KeyRole = Qt::UserRole + 1, IsAskRole, TrailingRole, FromChatRole, TextRole, HasAskRole, AskRole };
    using KeyedRowsBase::KeyedRowsBase;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(const QList<TaskDetailRow> &rows);
    const QList<TaskDetailRow> &rows() const { return m_rows; }

private:
    QList<TaskDetailRow> m_rows;
};

// The rows a page shows, in order: each message (a "user" message that
// carries an ask of the page is left out), then every open ask that no
// message refers to.
QList<TaskDetailRow> taskDetailRows(const TaskPage &page);

// State of one task's page: its own copy of the task's page, polled while the
// page is shown, the composer's draft, the page's error, and the actions
// (send, stop, answer) that run to their end even when the page goes.
class TaskDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::TasksModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
    // Polls while true (the view sets it while it is shown).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool hasPage READ hasPage NOTIFY pageChanged)
    // The page's title; before a page has come, the task list's title for
    // the task, else "Task" once the page has failed to open.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString status READ status NOTIFY pageChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY pageChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY pageChanged)
    Q_PROPERTY(talvo::TaskDetailRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)
    Q_PROPERTY(bool showsStop READ showsStop NOTIFY composerChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY composerChanged)
    Q_PROPERTY(bool answering READ answering NOTIFY answeringChanged)

public:
    explicit TaskDetailModel(QObject *parent = nullptr);
    ~TaskDetailModel() override;

    TasksModel *model() const { return m_model; }
    void setModel(TasksModel *model);
    QString taskId() const { return m_taskId.value_or(QString()); }
    void setTaskId(const QString &taskId);
    bool active() const { return m_active; }
    void setActive(bool active);

    const std::optional<TaskPage> &page() const { return m_page; }
    bool hasPage() const { return m_page.has_value(); }
    QString title() const;
    QString status() const { return m_page ? m_page->task.status : QString(); }
    // Whether the composer treats the task as at work: by the page's status,
    // and while the page loads by the task list's (a task the list does not
    // hold yet is not offered as ended either; see placeholder()).
    bool isLive() const;
    bool isWorking() const { return status() == QLatin1String("working"); }
    QString caption() const;
    TaskDetailRowsModel *rows() const { return m_rows; }
    QString error() const { return m_error; }
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool canSend() const;
    bool showsStop() const { return isLive() && !canSend(); }
    QString placeholder() const;
    bool answering() const { return m_answering; }

    // The pause after a fetch: 3 s while the task works, else 15 s.
    std::chrono::milliseconds nextPause() const;

    // Fetches the page once; never fails.
    QCoro::Task<> reload(CancelToken cancel = {});
    // Fetches, sleeps, again, until `cancel` is cancelled.
    QCoro::Task<> pollPage(CancelToken cancel);

    Q_INVOKABLE void sendDraft();
    Q_INVOKABLE void stopTask();
    // Answers the ask shown in the row `key` (asks may share an interaction id).
    Q_INVOKABLE void answerRow(const QString &key, const QString &optionId);

    static QString messageFailedText();
    static QString stopFailedText();
    static QString answerFailedText();

signals:
    void modelChanged();
    void taskIdChanged();
    void activeChanged();
    void pageChanged();
    void errorChanged();
    void draftChanged();
    void composerChanged();
    void answeringChanged();
    void titleChanged();

private:
    void restartPolling();
    // The status the composer goes by: the page's; while the first page
    // loads, the task list's for the task (empty when it has none).
    QString composerStatus() const;
    void updateComposer();
    void setError(const QString &error);
    void setAnswering(bool answering);
    void storePage(TaskPage page);
    QCoro::Task<> runSend(QString text);
    QCoro::Task<> runStop();
    QCoro::Task<> runAnswer(TaskAsk ask, QString optionId);

    QPointer<TasksModel> m_model;
    // Absent until the view gives one; the empty text is an id too.
    std::optional<QString> m_taskId;
    // What the composer last showed (it notifies when that changes).
    QString m_composerPlaceholder;
    bool m_composerStop = false;
    bool m_active = false;
    std::optional<TaskPage> m_page;
    QString m_error;
    QString m_draft;
    bool m_answering = false;
    TaskDetailRowsModel *m_rows;
    std::optional<CancelToken> m_pollToken;
    QMetaObject::Connection m_tasksConnection;
};

} // namespace talvo
