import QtQuick
import Talvo.Design

// Still placeholder rows shown while a list loads: a 40 x 40 tile and two
// bars per row, rows 20 apart, 16 of padding above and below.
Column {
    id: root

    property int count: 3

    topPadding: 16
    bottomPadding: 16
    spacing: 20

    Repeater {
        model: Math.max(0, root.count)

        Row {
            objectName: "skeletonRow"
            spacing: 12

            Rectangle {
                width: 40
                height: 40
                radius: 12
                color: Theme.surface
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Rectangle {
                    width: 120
                    height: 10
                    radius: 5
                    color: Theme.surface
                }
                Rectangle {
                    width: 220
                    height: 10
                    radius: 5
                    color: Theme.surface
                }
            }
        }
    }
}
