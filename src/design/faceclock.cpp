/*
 * Turns changes in waiting and the current time into frames, and paints them. waitingChanged()
 * sets the times at which a ring starts and ends; frame() then picks the ring from its start until
 * its exit is over, and the face otherwise. With reduced motion, frame() ignores that schedule and
 * picks a still face or an evenly turning ring by the mode alone.
 */
#include "faceclock.h"

#include <QColor>
#include <QPainter>
#include <cmath>

namespace talvo {

void FaceClock::waitingChanged(bool waiting, double now)
{
    if (waiting) {
        if (m_ringStart && !m_ringEnd)
            return; // a ring is pending or showing and not ending
        m_ringStart = now + ringDelay;
        m_ringEnd.reset();
        m_frozen.reset();
        return;
    }
    if (!m_ringStart || m_ringEnd)
        return;
    if (now < *m_ringStart) {
        m_ringStart.reset(); // cancelled before it started
        return;
    }
    // A ring due at 1.2 s whose waiting stops at 1.5 s ends at 2.2 s, and the looking cycle counts
    // anew from 3.3 s.
    m_ringEnd = std::max(now, *m_ringStart + minimumRing);
    m_lookingSince = *m_ringEnd + Ring::exitDuration;
}

FaceFrame FaceClock::frame(FaceMode mode, bool reduceMotion, double now)
{
    FaceFrame f;
    if (reduceMotion) {
        if (mode == FaceMode::Waiting) {
            f.kind = FaceFrame::Kind::Ring;
            f.pose = Face::still();
            f.ring = Ring::steady();
            // 180 degrees a second, one turn every two seconds.
            f.ring.angle = std::fmod(180.0 * (now - referenceEpoch), 360.0);
        } else {
            f.pose = Face::still();
        }
        return f;
    }
    if (m_ringStart && now >= *m_ringStart) {
        if (const auto s = Ring::state(*m_ringStart, m_ringEnd, now)) {
            // Taken once per ring, so the outline morphs from and back to one fixed pose.
            if (!m_frozen)
                m_frozen = Face::pose(now - m_lookingSince);
            f.kind = FaceFrame::Kind::Ring;
            f.pose = *m_frozen;
            f.ring = *s;
            return f;
        }
    }
    f.pose = mode == FaceMode::Still ? Face::still() : Face::pose(now - m_lookingSince);
    return f;
}

bool FaceClock::isMoving(FaceMode mode, bool reduceMotion, double now) const
{
    if (reduceMotion)
        return mode == FaceMode::Waiting;
    if (mode != FaceMode::Still)
        return true;
    // Still, but a ring may still be pending, showing or exiting.
    if (!m_ringStart)
        return false;
    // A pending ring also counts as moving: without redraws nothing would show its start.
    return !m_ringEnd || now < *m_ringEnd + Ring::exitDuration;
}

void FaceClock::paint(QPainter &painter, const FaceFrame &frame, double side, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    if (frame.kind == FaceFrame::Kind::Face) {
        painter.fillPath(Face::path(frame.pose), color);
    } else {
        const Ring::Shape shape = Ring::shape(frame.ring, frame.pose);
        if (const auto *fill = std::get_if<Ring::Fill>(&shape)) {
            painter.fillPath(fill->path, color);
        } else {
            const auto &stroke = std::get<Ring::Stroke>(shape);
            QPen pen = stroke.pen;
            pen.setColor(color);
            painter.strokePath(stroke.path, pen);
        }
    }
    painter.restore();
}

} // namespace talvo
