#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The clock of the animations the app runs for a long time (the face, the
// task spinner): a timer of the GUI thread that ticks at the display's
// refresh rate (or at a slower pace asked for) and never more than 60 times
// a second. Qt's own animation clock follows the frames the window draws,
// and where the graphics stack does not wait for the display (Xvfb, software
// OpenGL, remote desktops) it draws frames as fast as it can; a tick of this
// clock asks for one frame.
//
// It ticks only while it is running and its window can be seen: shown, not
// minimised and exposed. A window manager that unmaps a window (another
// workspace, a hidden tray window) leaves it visible and "Windowed", but
// takes its exposure away. Whether the window has the keyboard does not
// count: a window beside or behind another application's still shows, and
// what it shows at work (a spinner, the face) must keep moving there, or the
// person watching it takes it for hung. (Only the text caret rests in an
// inactive window, as Qt's own caret does; it is no FrameTimer animation.)
class FrameTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Whether the animation wants frames.
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    // The window the animation draws in: its screen sets the pace, and it
    // must be seen for the clock to tick. No window, no ticks.
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // The least time between ticks in milliseconds; 0 for one display refresh.
    Q_PROPERTY(int minimumInterval READ minimumInterval WRITE setMinimumInterval NOTIFY intervalChanged)
    // The time between ticks, in milliseconds.
    Q_PROPERTY(int interval READ interval NOTIFY intervalChanged)
    // Whether it ticks now: running, in a window that can be seen.
    Q_PROPERTY(bool ticking READ isTicking NOTIFY tickingChanged)

public:
    explicit FrameTimer(QObject *parent = nullptr);

    // Milliseconds between ticks for the screen a window is on (the primary
    // screen without one): one refresh, at least 1000 / 60.
    static int intervalFor(const QWindow *window);
    // Whether what `window` draws can be seen: shown, not minimised, exposed.
    static bool windowShows(const QWindow *window);

    // Tests: how a window's exposure is read (null restores
    // QWindow::isExposed). A test that changes its answer sends the window
    // an expose event, as the platform does.
    using ExposureProbe = bool (*)(const QWindow *);
    static void setExposureProbe(ExposureProbe probe);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    int minimumInterval() const { return m_minimumInterval; }
    void setMinimumInterval(int ms);
    int interval() const { return m_timer.interval(); }
    bool isTicking() const { return m_timer.isActive(); }

    // Starts running in `window`.
    void start(QWindow *window);
    void stop() { setRunning(false); }

signals:
    void tick();
    void runningChanged();
    void windowChanged();
    void intervalChanged();
    void tickingChanged();
    // The window became seen or unseen (shown, hidden, minimised, restored,
    // exposed, unmapped), or another window was set.
    void windowShowsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QTimer m_timer;
    QPointer<QWindow> m_window;
    bool m_running = false;
    bool m_shows = false;
    int m_minimumInterval = 0;
};

} // namespace talvo
