import QtQuick
import Talvo.Chat
import Talvo.App

// The chat section of the shell.
ChatView {
    id: page
    objectName: "chatPage"

    required property ShellController controller

    chat: controller.chat
    tasks: controller.tasks
    onOpenTask: taskId => page.controller.openTask(taskId)
}
