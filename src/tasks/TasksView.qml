import QtQuick
import Talvo.Design
import Talvo.Tasks

// The Tasks section: the list of tasks, or the page of the task whose id is
// in `taskId` (the shell binds it to the navigation's open task). A new id
// builds a fresh page.
Item {
    id: root

    property TasksModel model
    // The open task's id; undefined (absent) shows the list. The empty text
    // is an id like any other.
    property var taskId
    readonly property bool showsTask: taskId !== undefined && taskId !== null

    PageColumn {
        objectName: "tasksList"
        anchors.fill: parent
        visible: !root.showsTask
        maxWidth: 768

        PageHeader {
            width: parent.width
            title: qsTr("Tasks")
        }

        Column {
            objectName: "taskRows"
            width: parent.width
            visible: root.model !== null && root.model.hasTasks

            Repeater {
                model: root.model ? root.model.taskRows : null

                TaskListRow {
                    required taskId
                    required title
                    required status
                    required lastActivityAt
                    objectName: "taskRow_" + taskId
                    width: parent.width
                    onClicked: root.taskId = taskId
                }
            }
        }

        SkeletonRows {
            objectName: "tasksSkeleton"
            visible: root.model !== null && !root.model.hasTasks && root.model.isAvailable === undefined
            count: 4
        }

        EmptyState {
            objectName: "tasksEmpty"
            width: parent.width
            visible: root.model !== null && !root.model.hasTasks && root.model.isAvailable !== undefined
            icon: "tasks"
            title: qsTr("No tasks yet")
            message: qsTr("Ask Talvo in chat to do something on the web. Each job runs here as its own task.")
        }
    }

    Repeater {
        model: root.showsTask ? [String(root.taskId)] : []

        TaskDetailView {
            required property string modelData
            objectName: "taskDetail"
            width: root.width
            height: root.height
            model: root.model
            taskId: modelData
            onBack: root.taskId = undefined
        }
    }
}
