/*
 * Drives animation ticks from one QTimer whose pace and state are settled in a single place,
 * update. Setters, window signals and expose events record what changed, if anything, and call it;
 * it compares the wanted state with the current one and emits only the differences. The owner
 * therefore can set the window and the running flag in either order.
 */
#include "frametimer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace talvo {

namespace {

FrameTimer::ExposureProbe g_exposureProbe = nullptr;

} // namespace

FrameTimer::FrameTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalFor(nullptr));
    connect(&m_timer, &QTimer::timeout, this, &FrameTimer::tick);
}

int FrameTimer::intervalFor(const QWindow *window)
{
    // The integer division gives 16, and the added 1 keeps the pace below 60 a second.
    constexpr int fastest = 1000 / 60 + 1; // 17 ms: at most 60 a second
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0;
    // Written as a negation so that NaN is caught along with zero and negative rates.
    if (!(rate > 0) || !std::isfinite(rate))
        return fastest;
    // Rounded up so ticks never outpace the display: 50 Hz gives 20 ms, while 144 Hz gives 7 ms
    // and is raised to 17.
    return std::max(fastest, int(std::ceil(1000.0 / rate)));
}

bool FrameTimer::windowShows(const QWindow *window)
{
    if (!window || !window->isVisible() || window->visibility() == QWindow::Minimized)
        return false;
    return g_exposureProbe ? g_exposureProbe(window) : window->isExposed();
}

void FrameTimer::setExposureProbe(ExposureProbe probe)
{
    g_exposureProbe = probe;
}

void FrameTimer::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
    update();
}

void FrameTimer::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    // The old window must be let go first, or its events would go on triggering updates here.
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        // Expose events tell of a window mapped or unmapped; nothing else does.
        m_window->installEventFilter(this);
        connect(m_window, &QWindow::visibleChanged, this, &FrameTimer::update);
        connect(m_window, &QWindow::visibilityChanged, this, &FrameTimer::update);
        connect(m_window, &QWindow::screenChanged, this, &FrameTimer::update);
        // Qt clears QPointers before it emits destroyed, so update finds no window and stops the
        // timer.
        connect(m_window, &QObject::destroyed, this, &FrameTimer::update);
    }
    emit windowChanged();
    update();
}

void FrameTimer::setMinimumInterval(int ms)
{
    ms = std::max(0, ms);
    if (m_minimumInterval == ms)
        return;
    m_minimumInterval = ms;
    update();
}

void FrameTimer::start(QWindow *window)
{
    setWindow(window);
    setRunning(true);
}

bool FrameTimer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Expose)
        update();
    // The base class returns false, so the window still receives the event.
    return QObject::eventFilter(watched, event);
}

void FrameTimer::update()
{
    const int interval = std::max(m_minimumInterval, intervalFor(m_window));
    if (interval != m_timer.interval()) {
        m_timer.setInterval(interval);
        emit intervalChanged();
    }
    const bool shows = windowShows(m_window);
    const bool tick = m_running && shows;
    // The timer's own active state is the record of ticking, so no separate flag can drift from
    // it.
    if (tick != m_timer.isActive()) {
        if (tick)
            m_timer.start();
        else
            m_timer.stop();
        emit tickingChanged();
    }
    if (shows != m_shows) {
        // Stored before the signal because a listener may call setRunning and re-enter update; the
        // nested call then sees no change and does not emit again.
        m_shows = shows;
        emit windowShowsChanged();
    }
}

} // namespace talvo
