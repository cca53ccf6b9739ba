#pragma once

#include "apiclient.h"
#include "appnavigation.h"
#include "chatmodel.h"
#include "librarymodel.h"
#include "pluginsmodel.h"
#include "settingsmodel.h"
#include "tasksmodel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// The signed-in shell's logic: it creates the page models once on the
// session's client and keeps them for its lifetime, runs their start-up work
// while the shell is shown, keeps the navigation in step with the tasks
// model, refreshes the tasks when the chat stops working and closes the
// chat's stream when the shell goes away. AppShell.qml is its view.
class ShellController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set once; the models are made on the first client given.
    Q_PROPERTY(talvo::APIClient *api READ api WRITE setApi NOTIFY modelsChanged)
    Q_PROPERTY(talvo::AppNavigation *navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(talvo::ChatModel *chat READ chat NOTIFY modelsChanged)
    Q_PROPERTY(talvo::TasksModel *tasks READ tasks NOTIFY modelsChanged)
    Q_PROPERTY(talvo::LibraryModel *library READ library NOTIFY modelsChanged)
    Q_PROPERTY(talvo::PluginsModel *plugins READ plugins NOTIFY modelsChanged)
    Q_PROPERTY(talvo::SettingsModel *settings READ settings NOTIFY modelsChanged)
    // True exactly while the tasks model's availability is true.
    Q_PROPERTY(bool showsTasks READ showsTasks NOTIFY showsTasksChanged)

public:
    explicit ShellController(QObject *parent = nullptr);
    ShellController(APIClient *api, AppNavigation *navigation, QObject *parent = nullptr);
    ~ShellController() override;

    APIClient *api() const { return m_api; }
    void setApi(APIClient *api);
    AppNavigation *navigation() const { return m_navigation; }
    void setNavigation(AppNavigation *navigation);
    ChatModel *chat() const { return m_chat; }
    TasksModel *tasks() const { return m_tasks; }
    LibraryModel *library() const { return m_library; }
    PluginsModel *plugins() const { return m_plugins; }
    SettingsModel *settings() const { return m_settings; }
    bool showsTasks() const;

    // What the shell asks for first when it comes on screen (the chat's
    // snapshot and the task list, which decides the strip and the asks dock
    // below the transcript): the session sends them ahead when it restores,
    // and the window shows once they are here, so the transcript's first
    // frame shows it where it stays.
    static QList<AheadRequest> startupRequests();

    // The shell came on screen: opens the chat, starts the tasks polling and
    // the reactions. A second call while shown does nothing.
    Q_INVOKABLE void appear();
    // The shell left the screen: stops the polling and the reactions and
    // closes the chat's stream.
    Q_INVOKABLE void disappear();
    // Opens a task's page: the id first, then the Tasks section.
    Q_INVOKABLE void openTask(const QString &taskId);

signals:
    void modelsChanged();
    void navigationChanged();
    void showsTasksChanged();

private:
    void syncTasksAvailability();
    void clearTaskSelection();
    void refreshTasksAfterChat();

    QPointer<APIClient> m_api;
    QPointer<AppNavigation> m_navigation;
    ChatModel *m_chat = nullptr;
    TasksModel *m_tasks = nullptr;
    LibraryModel *m_library = nullptr;
    PluginsModel *m_plugins = nullptr;
    SettingsModel *m_settings = nullptr;
    std::optional<CancelToken> m_settingsLoad;
    bool m_shown = false;
    bool m_wasWorking = false;
    QList<QMetaObject::Connection> m_reactions;
};

} // namespace talvo
