// The windows the start-up benchmark sets the app beside: a bare Qt Quick
// window, and (--list) a window showing the end of a 200-row chat-like list
// of wrapped texts in rounded boxes, both 1200 × 800 like the app's. Plain
// Qt Quick, nothing of the app's, drawn with the renderer Qt is given. With
// TALVO_FRAME_LOG they write the same frame lines as the app.

#include "framelog.h"
#include "listwindow.h"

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

} // namespace

int main(int argc, char *argv[])
{
    talvo::framelog::mark("main");
    QGuiApplication app(argc, argv);
    talvo::framelog::mark("application");
    const bool list = app.arguments().contains(QStringLiteral("--list"));
    QQmlApplicationEngine engine;
    engine.loadData(list ? talvo::bench::listWindow : bareWindow);
    if (engine.rootObjects().isEmpty())
        return 1;
    talvo::framelog::follow(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
    return app.exec();
}
