import QtQuick
import Talvo.Tasks
import Talvo.App

// The tasks section of the shell.
TasksView {
    id: tasksView
    objectName: "tasksPage"

    required property ShellController controller
    readonly property AppNavigation navigation: controller.navigation

    model: controller.tasks
    // Two-way: the navigation's open task shows here, and the page's own
    // choice goes back to the navigation.
    Binding {
        target: tasksView
        property: "taskId"
        value: tasksView.navigation ? tasksView.navigation.taskId : undefined
    }
    onTaskIdChanged: {
        if (!navigation)
            return
        // Read here, not through showsTask: that binding may not have
        // followed the change yet.
        if (taskId === undefined || taskId === null)
            navigation.clearTaskId()
        else
            navigation.taskId = String(taskId)
    }
}
