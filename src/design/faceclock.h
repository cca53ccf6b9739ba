#pragma once

// The face view's own schedule: when the waiting ring starts and ends, and
// what one frame shows at a given moment. Times are seconds on one clock
// (the view's time source); nothing here reads a clock by itself.

#include "face.h"

#include <optional>

namespace talvo {

enum class FaceMode { Still, Looking, Waiting };

struct FaceFrame {
    enum class Kind { Face, Ring };
    Kind kind = Kind::Face;
    Face::Pose pose;
    RingState ring; // meaningful for Kind::Ring
};

class FaceClock {
public:
    static constexpr double ringDelay = 1.2; // waiting before the ring starts
    static constexpr double minimumRing = 1.0; // a started ring shows at least this long
    // Seconds from 1970-01-01 to 2001-01-01: the reduced-motion ring turns
    // with the wall clock counted from there.
    static constexpr double referenceEpoch = 978307200.0;

    explicit FaceClock(double now) : m_lookingSince(now) {}

    void waitingChanged(bool waiting, double now);

    // What to draw at `now`. Remembers the pose under a ring at its first frame.
    FaceFrame frame(FaceMode mode, bool reduceMotion, double now);

    // True while frames change with time (the view must keep redrawing).
    bool isMoving(FaceMode mode, bool reduceMotion, double now) const;

    double lookingSince() const { return m_lookingSince; }
    std::optional<double> ringStart() const { return m_ringStart; }
    std::optional<double> ringEnd() const { return m_ringEnd; }
    bool hasFrozenPose() const { return m_frozen.has_value(); }

    // Draws one frame into a square of `side` starting at the painter's origin.
    static void paint(class QPainter &painter, const FaceFrame &frame, double side, const class QColor &color);

private:
    double m_lookingSince;
    std::optional<double> m_ringStart;
    std::optional<double> m_ringEnd;
    std::optional<Face::Pose> m_frozen;
};

} // namespace talvo
