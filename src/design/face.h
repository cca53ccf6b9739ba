#pragma once

// The assistant's face as data: the body outline and the eye in a 24 x 24
// box (origin top-left, y down, positive angles clockwise on screen), the
// idle keyframes and the waiting ring. Everything here is a pure function of
// its inputs; the shared values are built once and never change.

#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QTransform>
#include <optional>
#include <variant>

namespace talvo {

// A unit timing curve: progress 0..1 to eased progress.
class TimingCurve {
public:
    static TimingCurve linear() { return TimingCurve(); }
    // A CSS-style cubic Bézier through (0,0) and (1,1) with the two given
    // control points.
    static TimingCurve cubic(double x1, double y1, double x2, double y2);

    double operator()(double progress) const;
    bool isLinear() const { return m_linear; }

private:
    bool m_linear = true;
    double m_x1 = 0, m_y1 = 0, m_x2 = 1, m_y2 = 1;
};

namespace Face {

struct Pose {
    QTransform body; // the whole face
    QTransform eye; // places the eye ellipse inside the body
    bool operator==(const Pose &) const = default;
};

struct BodyPose {
    double rotation = 0, scaleX = 1, scaleY = 1;
    bool operator==(const BodyPose &) const = default;
};

struct EyePose {
    double x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    bool operator==(const EyePose &) const = default;
};

template<class V>
struct Segment {
    double offset = 0;
    V pose;
    std::optional<TimingCurve> curve; // absent: hold until the next keyframe
};

inline constexpr double bodyCycle = 1.4; // seconds
inline constexpr double eyeCycle = 2.6; // seconds
inline constexpr QPointF eyeRest{12.8826, 10.0673};
inline constexpr QPointF bodyPivot{12, 21.6};

const TimingCurve &eyeCurve();
const TimingCurve &bodyCurve();
const Pose &still();
const QPainterPath &eyePath();
const QPainterPath &bodyPath();
const QList<Segment<BodyPose>> &bodySegments();
const QList<Segment<EyePose>> &eyeSegments();

// Sampling throws std::invalid_argument("a face needs poses") for an empty
// list; the built-in lists are never empty.
BodyPose sample(const QList<Segment<BodyPose>> &segments, double phase);
EyePose sample(const QList<Segment<EyePose>> &segments, double phase);

// The pose `seconds` after the looking cycle started (may be negative).
Pose pose(double seconds);

// The face outline for a pose: body plus the placed eye, all moved by the
// body transform; fill with Qt::OddEvenFill so the eye is a hole.
QPainterPath path(const Pose &pose);

} // namespace Face

struct RingState {
    double morph = 0; // 0 the body outline, 1 the circle
    double eyeScale = 1; // 1 full size, 0 gone
    double lineWidth = 14;
    double gap = 0; // share of the circumference left open
    double angle = 0; // degrees
    bool operator==(const RingState &) const = default;
};

namespace Ring {

enum class Ease { Linear, EaseIn, EaseOut, EaseInOut };

struct Key {
    double time;
    double value;
    Ease ease;
};
using Track = QList<Key>;

double value(const Track &track, double seconds);
double ease(Ease ease, double u);

inline constexpr double entryDuration = 1.0;
inline constexpr double exitDuration = 1.1;
RingState steady();

// The ring's parameters at `now` (seconds on any common clock); absent once
// the exit is over.
std::optional<RingState> state(double start, std::optional<double> end, double now);

struct Fill {
    QPainterPath path; // filled with Qt::OddEvenFill
};
struct Stroke {
    QPainterPath path;
    QPen pen; // width, caps, joins and dash pattern; colour left to the caller
};
using Shape = std::variant<Fill, Stroke>;

Shape shape(const RingState &state, const Face::Pose &pose);

inline constexpr int pointCount = 120;
// Points along the body outline and on the radius-7 circle, built once.
const QList<QPointF> &outline();
const QList<QPointF> &circle();
// A path's elements turned into points: move and line give their end point,
// a cubic curve 64 points; the closing line back to the start adds none.
QList<QPointF> flatten(const QPainterPath &path);

} // namespace Ring
} // namespace talvo
