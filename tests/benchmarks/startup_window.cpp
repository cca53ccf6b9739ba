// The windows the start-up benchmark sets the app beside: a bare Qt Quick
// window, and (--list) a window showing the end of a 200-row chat-like list
// of wrapped texts in rounded boxes, both 1200 × 800 like the app's. Plain
// Qt Quick, nothing of the app's, drawn with the renderer Qt is given. With
// TALVO_FRAME_LOG they write the same frame lines as the app.

#include "framelog.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace {

const char *bareWindow = R"(
import QtQuick
Window {
    width: 1200
    height: 800
    visible: true
    color: "#ffffff"
}
)";

const char *listWindow = R"(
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

} // namespace

int main(int argc, char *argv[])
{
    talvo::framelog::mark("main");
    QGuiApplication app(argc, argv);
    talvo::framelog::mark("application");
    const bool list = app.arguments().contains(QStringLiteral("--list"));
    QQmlApplicationEngine engine;
    engine.loadData(list ? listWindow : bareWindow);
    if (engine.rootObjects().isEmpty())
        return 1;
    talvo::framelog::follow(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
    return app.exec();
}
