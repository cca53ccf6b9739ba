/*
 * Builds the page models when the first client arrives, then starts and stops their work as the
 * shell is shown and hidden. While it is shown, three connections react to the tasks'
 * availability, the current section and the chat's working state; disappear() cuts them before it
 * stops the models. appear() does nothing until both a client and a navigation are set, and it is
 * not repeated when they arrive later, so both must be set first.
 */
#include "shellcontroller.h"

namespace talvo {

ShellController::ShellController(QObject *parent) : QObject(parent) {}

ShellController::ShellController(APIClient *api, AppNavigation *navigation, QObject *parent) : QObject(parent)
{
    setNavigation(navigation);
    setApi(api);
}

ShellController::~ShellController()
{
    // Covers a shell destroyed while still shown; after an earlier disappear() this does nothing.
    disappear();
}

void ShellController::setApi(APIClient *api)
{
    // The models belong to the first client; a shell is never moved to
    // another session.
    if (m_api || !api)
        return;
    m_api = api;
    m_chat = new ChatModel(api, this);
    m_tasks = new TasksModel(api, this);
    m_library = new LibraryModel(api, this);
    m_plugins = new PluginsModel(api, this);
    m_settings = new SettingsModel(api, this);
    connect(m_tasks, &TasksModel::isAvailableChanged, this, &ShellController::showsTasksChanged);
    emit modelsChanged();
}

void ShellController::setNavigation(AppNavigation *navigation)
{
    if (m_navigation == navigation)
        return;
    m_navigation = navigation;
    emit navigationChanged();
}

bool ShellController::showsTasks() const
{
    // Availability has three states, and unknown counts as not available here.
    return m_tasks && m_tasks->isAvailable().value_or(false);
}

QList<AheadRequest> ShellController::startupRequests()
{
    return {ChatModel::openingRequest(), TasksModel::listRequest()};
}

void ShellController::appear()
{
    if (m_shown || !m_chat || !m_navigation)
        return;
    m_shown = true;
    // Taken before the reactions are connected, so the first change is compared with the state at
    // showing.
    m_wasWorking = m_chat->isWorking();
    // Connected before the chat opens and polling starts, so that changes these calls cause are
    // not missed.
    m_reactions << connect(m_tasks, &TasksModel::isAvailableChanged, this, &ShellController::syncTasksAvailability);
    m_reactions << connect(m_navigation, &AppNavigation::sectionChanged, this, &ShellController::clearTaskSelection);
    m_reactions << connect(m_chat, &ChatModel::isWorkingChanged, this, &ShellController::refreshTasksAfterChat);
    m_chat->openChat();
    m_tasks->startPolling();
    // The settings load once, cancelled when the shell goes away.
    m_settingsLoad = CancelToken();
    // The model and the token are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, while captures would go with this temporary lambda at the first suspension.
    [](QPointer<SettingsModel> settings, CancelToken cancel) -> QCoro::Task<> {
        if (settings)
            co_await settings->load(cancel);
    }(m_settings, *m_settingsLoad);
}

void ShellController::disappear()
{
    if (!m_shown)
        return;
    m_shown = false;
    for (const auto &c : std::as_const(m_reactions))
        disconnect(c);
    m_reactions.clear();
    if (m_tasks)
        m_tasks->stopPolling();
    if (m_settingsLoad) {
        m_settingsLoad->cancel();
        m_settingsLoad.reset();
    }
    if (m_chat)
        m_chat->closeStream();
}

void ShellController::openTask(const QString &taskId)
{
    if (!m_navigation)
        return;
    m_navigation->setTaskId(taskId);
    // This change of section keeps the id just set, as clearTaskSelection() acts only outside
    // Tasks.
    m_navigation->setSection(AppSection::Tasks);
}

void ShellController::syncTasksAvailability()
{
    if (!m_navigation || !m_tasks)
        return;
    const std::optional<bool> available = m_tasks->isAvailable();
    m_navigation->setTasksAvailable(available);
    // True only for a known false. While availability is unknown, the user stays on the Tasks
    // page.
    if (available == false && m_navigation->section() == AppSection::Tasks)
        m_navigation->setSection(AppSection::Chat);
}

void ShellController::clearTaskSelection()
{
    if (m_navigation && m_navigation->section() != AppSection::Tasks)
        m_navigation->setTaskId(std::nullopt);
}

void ShellController::refreshTasksAfterChat()
{
    const bool working = m_chat->isWorking();
    // Working true then false refreshes the tasks; false then false, or false then true, does not.
    const bool changed = working != m_wasWorking;
    m_wasWorking = working;
    // Only a change to "not working" counts.
    if (!changed || working)
        return;
    if (!m_tasks->isAvailable().value_or(false))
        return;
    m_tasks->refresh();
}

} // namespace talvo
