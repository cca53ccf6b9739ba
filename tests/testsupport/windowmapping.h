#pragma once

// A window manager unmapping a window (another workspace, a window hidden to
// the tray) for the offscreen platform, which has no window manager: the
// window stays visible and "Windowed", only its exposure goes, and the frame
// clocks hear of it through an expose event as they do from the platform.
// For tests that link the design module. And another application's window
// taking the keyboard from a window, which stays shown and exposed.

#include "frametimer.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QRegion>
#include <QSet>
#include <QTest>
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

// Shows `front` and gives it the keyboard: `window` is no longer active.
// Activating `window` again brings it back to the front.
inline bool putBehind(QWindow *window, QWindow &front)
{
    front.resize(10, 10);
    front.show();
    front.requestActivate();
    return QTest::qWaitForWindowActive(&front) && QTest::qWaitFor([&] { return !window->isActive(); });
}

} // namespace talvo::test
