import QtQuick
import Talvo.Design

// An outlined capsule with a magnifier and a one-line field, 40 high. `text`
// is the field's text; `edited` reports every keystroke so the caller can
// write it back:
//   SearchField { prompt: qsTr("Search files"); text: model.query; onEdited: (t) => model.query = t }
Item {
    id: field

    property string prompt
    property alias text: input.text
    readonly property alias input: input

    signal edited(string text)

    implicitWidth: 280
    implicitHeight: 40
    height: 40

    Rectangle {
        objectName: "searchOutline"
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.border
    }

    TalvoIconImage {
        id: glyph
        objectName: "searchGlyph"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        icon: "search"
        size: 16
        color: Theme.inkSecondary
    }

    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: glyph.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        font: Theme.callout.font
        color: Theme.ink
        selectionColor: Theme.hairline
        selectedTextColor: Theme.ink
        clip: true
        selectByMouse: true
        onTextEdited: field.edited(text)
    }

    TalvoText {
        objectName: "searchPrompt"
        anchors.left: input.left
        anchors.right: input.right
        anchors.verticalCenter: parent.verticalCenter
        visible: input.text.length === 0
        text: field.prompt
        style: Theme.callout
        color: Theme.inkSecondary
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            input.forceActiveFocus()
            mouse.accepted = false
        }
    }
}
