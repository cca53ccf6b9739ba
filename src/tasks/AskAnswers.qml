import QtQuick
import Talvo.Design
import Talvo.Tasks

// Under an ask's prompt: one button per option while the ask is open
// ("approve" first, as the primary button), else the outcome of an approval
// ("Approved" / "Cancelled") or nothing. The owner sends the answer and
// decides when the buttons are off.
Item {
    id: root

    property var ask: null
    property bool disabled: false
    readonly property string mode: ask ? TaskText.answersMode(ask) : "nothing"

    signal answer(string optionId)

    implicitWidth: mode === "buttons" ? buttons.implicitWidth : mode === "nothing" ? 0 : outcome.implicitWidth
    implicitHeight: mode === "buttons" ? buttons.implicitHeight : mode === "nothing" ? 0 : 40
    visible: mode !== "nothing"

    FlowRow {
        id: buttons
        objectName: "answerButtons"
        visible: root.mode === "buttons"
        width: root.width
        spacing: 8
        enabled: !root.disabled

        Repeater {
            model: root.mode === "buttons" ? TaskText.orderedOptions(root.ask) : []

            TalvoButton {
                required property var modelData
                objectName: "answer_" + modelData.id
                text: modelData.label
                kind: modelData.primary ? "primary" : "secondary"
                compact: true
                onClicked: root.answer(modelData.id)
            }
        }
    }

    Row {
        id: outcome
        objectName: "answerOutcome"
        visible: root.mode === "approved" || root.mode === "cancelled"
        height: 40
        spacing: 6

        // A cancelled outcome has its mark too: a lone grey word under a
        // bubble reads as stray text.
        TalvoIconImage {
            objectName: "outcomeCheck"
            anchors.verticalCenter: parent.verticalCenter
            icon: root.mode === "approved" ? "check" : "close"
            size: 20
            color: root.mode === "approved" ? Theme.ink : Theme.inkSecondary
        }
        TalvoText {
            objectName: "outcomeText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.mode === "approved" ? qsTr("Approved") : qsTr("Cancelled")
            style: Theme.label
            color: root.mode === "approved" ? Theme.ink : Theme.inkSecondary
        }
    }
}
