import QtQuick
import Talvo.Design

// Every icon of the set, line and filled, for a screenshot.
Rectangle {
    id: sheet

    property var icons: []

    width: 1120
    height: grid.implicitHeight + 48
    color: Theme.canvas

    Grid {
        id: grid
        x: 24
        y: 24
        columns: 8
        columnSpacing: 8
        rowSpacing: 8
        Repeater {
            model: sheet.icons
            Rectangle {
                width: 126
                height: 64
                radius: 12
                color: Theme.surface
                Row {
                    x: 12
                    y: 10
                    spacing: 10
                    TalvoIconImage { icon: modelData; size: 24 }
                    TalvoIconImage { icon: modelData; size: 24; filled: true }
                    TalvoIconImage { icon: modelData; size: 24; filled: true; color: Theme.danger }
                }
                Text {
                    x: 12
                    y: 42
                    text: modelData
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.inkSecondary
                }
            }
        }
    }
}
