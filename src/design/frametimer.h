#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace talvo {

// The clock of the animations the app runs for a long time (the face, the
// task spinner): a timer of the GUI thread that ticks at the display's
// refresh rate and never more than 60 times a second. Qt's own animation
// clock follows the frames the window draws, and where the graphics stack
// does not wait for the display (Xvfb, software OpenGL, remote desktops) it
// draws frames as fast as it can; a tick of this clock asks for one frame.
// It ticks only while running.
class FrameTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int interval READ interval CONSTANT)

public:
    explicit FrameTimer(QObject *parent = nullptr);

    // Milliseconds between ticks for the screen a window is on (the primary
    // screen without one): one refresh, at least 1000 / 60.
    static int intervalFor(const QWindow *window);

    bool isRunning() const { return m_timer.isActive(); }
    void setRunning(bool running);
    // Starts ticking at the pace of `window`'s screen.
    void start(const QWindow *window = nullptr);
    void stop() { setRunning(false); }
    int interval() const { return m_timer.interval(); }

signals:
    void tick();
    void runningChanged();

private:
    QTimer m_timer;
};

} // namespace talvo
