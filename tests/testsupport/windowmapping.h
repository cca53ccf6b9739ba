#pragma once

// A window manager unmapping a window (another workspace, a window hidden to
// the tray) for the offscreen platform, which has no window manager: the
// window stays visible and "Windowed", only its exposure goes, and the frame
// clocks hear of it through an expose event as they do from the platform.
// For tests that link the design module.

#include "frametimer.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QRegion>
#include <QSet>
#include <QWindow>

namespace talvo::test {

inline QSet<const QWindow *> &unmappedWindows()
{
    static QSet<const QWindow *> windows;
    return windows;
}

inline void setMapped(QWindow *window, bool mapped)
{
    FrameTimer::setExposureProbe([](const QWindow *w) { return w->isExposed() && !unmappedWindows().contains(w); });
    if (mapped)
        unmappedWindows().remove(window);
    else
        unmappedWindows().insert(window);
    QExposeEvent event(mapped ? QRegion(QRect(QPoint(), window->size())) : QRegion());
    QCoreApplication::sendEvent(window, &event);
}

} // namespace talvo::test
