#include "frametimer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace talvo {

FrameTimer::FrameTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalFor(nullptr));
    connect(&m_timer, &QTimer::timeout, this, &FrameTimer::tick);
}

int FrameTimer::intervalFor(const QWindow *window)
{
    constexpr int fastest = 1000 / 60 + 1; // 17 ms: at most 60 a second
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0;
    if (!(rate > 0) || !std::isfinite(rate))
        return fastest;
    return std::max(fastest, int(std::ceil(1000.0 / rate)));
}

void FrameTimer::setRunning(bool running)
{
    if (running == m_timer.isActive())
        return;
    if (running)
        m_timer.start();
    else
        m_timer.stop();
    emit runningChanged();
}

void FrameTimer::start(const QWindow *window)
{
    m_timer.setInterval(intervalFor(window));
    setRunning(true);
}

} // namespace talvo
