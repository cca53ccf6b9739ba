#pragma once

// The 200-row chat-like list window that start-up figures are set beside: the
// end of a list of wrapped texts in rounded boxes, 1200 × 800 like the app's
// window. Plain Qt Quick, nothing of the app's.

namespace talvo::bench {

inline constexpr const char *listWindow = R"(
import QtQuick
Window {
    width: 1200
    height: 800
    visible: true
    color: "#ffffff"
    ListView {
        id: list
        anchors.fill: parent
        model: 200
        spacing: 12
        verticalLayoutDirection: ListView.BottomToTop
        delegate: Item {
            id: row
            required property int index
            readonly property bool mine: index % 3 === 0
            width: ListView.view.width
            height: bubble.height
            Rectangle {
                id: bubble
                x: row.mine ? parent.width - width - 240 : 240
                width: Math.min(560, label.implicitWidth + 28)
                height: label.implicitHeight + 20
                radius: 16
                color: row.mine ? "#f1f1f1" : "#ffffff"
                border.color: "#e6e6e6"
                Text {
                    id: label
                    x: 14
                    y: 10
                    width: 532
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: "#111111"
                    text: "Message " + row.index + ": " + (row.mine
                        ? "Find me a cheaper phone plan with the same data."
                        : "I compared four plans. The best one keeps your 20 GB, costs less a month, "
                          + "and has no contract. Shall I switch you over this week?")
                }
            }
        }
    }
}
)";

} // namespace talvo::bench
