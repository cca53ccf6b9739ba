/*
 * Computes the face's idle pose and the waiting ring's shape from times alone. For the face, a
 * time becomes a phase in two loops, keyframe lists are sampled there, and the results become two
 * transforms that path() applies to fixed outlines. For the ring, state() reads parameters off key
 * tracks and shape() turns them, with a pose, into a path to fill or stroke. The morph between the
 * two pairs the points of outline() and circle() by index, so these lists must stay equal in
 * length and order.
 */
#include "face.h"

#include <QtMath>
#include <cmath>
#include <stdexcept>

namespace talvo {

TimingCurve TimingCurve::cubic(double x1, double y1, double x2, double y2)
{
    TimingCurve c;
    c.m_linear = false;
    c.m_x1 = x1;
    c.m_y1 = y1;
    c.m_x2 = x2;
    c.m_y2 = y2;
    return c;
}

namespace {
// One coordinate of a cubic Bézier from 0 to 1 with inner controls a and b.
double bez(double a, double b, double t)
{
    const double mt = 1 - t;
    return 3 * mt * mt * t * a + 3 * mt * t * t * b + t * t * t;
}
double bezSlope(double a, double b, double t)
{
    const double mt = 1 - t;
    return 3 * mt * mt * a + 6 * mt * t * (b - a) + 3 * t * t * (1 - b);
}
} // namespace

// The curve gives x and y as functions of t, so the t for this x is solved first and y is read
// there. Linear returns its input unclamped.
double TimingCurve::operator()(double x) const
{
    if (m_linear)
        return x;
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // Find t with bezX(t) == x: Newton first, bisection when it stalls.
    double t = x;
    // Eight Newton steps at most. A nearly flat slope ends them early, as dividing by it would
    // throw t far away.
    for (int i = 0; i < 8; ++i) {
        const double err = bez(m_x1, m_x2, t) - x;
        if (std::abs(err) < 1e-7)
            return bez(m_y1, m_y2, t);
        const double d = bezSlope(m_x1, m_x2, t);
        if (std::abs(d) < 1e-6)
            break;
        t -= err / d;
    }
    // Bisection starts over on the full range 0..1. It needs the curve's x to rise with t, which
    // holds while both x controls lie in 0..1.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double v = bez(m_x1, m_x2, t);
        if (std::abs(v - x) < 1e-9)
            break;
        if (v < x)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2;
    }
    return bez(m_y1, m_y2, t);
}

namespace Face {

const TimingCurve &eyeCurve()
{
    static const TimingCurve c = TimingCurve::cubic(0.2, 0.9, 0.25, 1.0);
    return c;
}

const TimingCurve &bodyCurve()
{
    static const TimingCurve c = TimingCurve::cubic(0.45, 0.0, 0.55, 1.0);
    return c;
}

const Pose &still()
{
    static const Pose p{QTransform(), QTransform::fromTranslate(eyeRest.x(), eyeRest.y())};
    return p;
}

const QPainterPath &eyePath()
{
    static const QPainterPath p = [] {
        QPainterPath path;
        path.addEllipse(QRectF(-1.9797, -1.9339, 3.9594, 3.8678));
        return path;
    }();
    return p;
}

const QPainterPath &bodyPath()
{
    static const QPainterPath p = [] {
        struct C {
            QPointF end, c1, c2;
        };
        static const C curves[] = {
            {{14.4952, 2.41838}, {17.7645, 5.5421}, {16.5888, 3.34079}},
            {{7.27108, 4.5328}, {12.0275, 1.33333}, {8.96732, 2.47186}},
            {{5.0009, 11.9945}, {5.57482, 6.59375}, {5.02879, 9.35204}},
            {{7.96349, 20.6014}, {4.97069, 15.1048}, {5.69798, 18.4157}},
            {{11.3304, 21.9739}, {8.86042, 21.4659}, {10.0827, 22.1432}},
            {{14.7485, 17.8899}, {13.2265, 21.7154}, {14.2977, 19.7102}},
            {{15.255, 13.7858}, {15.0807, 16.5464}, {15.2527, 15.1672}},
            {{18.9821, 13.7658}, {16.1891, 13.7792}, {18.048, 13.7725}},
            {{18.4175, 7.69215}, {18.9821, 13.7658}, {19.1564, 10.114}},
        };
        QPainterPath path;
        path.moveTo(18.4198, 7.69437);
        for (const C &c : curves)
            path.cubicTo(c.c1, c.c2, c.end);
        // The last curve ends at (18.4175, 7.69215), a hair off the start, so closing adds a short
        // line, which flatten() leaves out.
        path.closeSubpath();
        return path;
    }();
    return p;
}

const QList<Segment<BodyPose>> &bodySegments()
{
    // The first and last poses must stay equal, or the face would jump each time the cycle starts
    // again.
    static const QList<Segment<BodyPose>> s = {
        {0, {0, 1, 1}, TimingCurve::linear()},
        {0.25, {-1.6, 1.012, 0.99}, TimingCurve::linear()},
        {0.5, {0.6, 0.994, 1.01}, TimingCurve::linear()},
        {0.75, {1.4, 1.01, 0.992}, TimingCurve::linear()},
        {1.0, {0, 1, 1}, std::nullopt},
    };
    return s;
}

const QList<Segment<EyePose>> &eyeSegments()
{
    const TimingCurve e = eyeCurve();
    const TimingCurve l = TimingCurve::linear();
    // Each row without a curve, save the last, is followed by the same pose, which makes a pause.
    // From 0.58 to 0.66 the eye's height drops to 8% and returns, a blink. The first and last
    // poses must match here too.
    static const QList<Segment<EyePose>> s = {
        {0, {0, 0, 0, 1, 1}, e},
        {0.07, {-1, -0.7, 0, 1, 1}, std::nullopt},
        {0.26, {-1, -0.7, 0, 1, 1}, e},
        {0.33, {0.9, -0.8, 18, 1.05, 0.55}, std::nullopt},
        {0.52, {0.9, -0.8, 18, 1.05, 0.55}, e},
        {0.58, {0.2, -0.2, 0, 1, 1}, l},
        {0.62, {0.2, -0.2, 0, 1, 0.08}, l},
        {0.66, {0.2, -0.2, 0, 1, 1}, e},
        {0.73, {-0.6, 0.4, 0, 1, 1}, std::nullopt},
        {0.9, {-0.6, 0.4, 0, 1, 1}, e},
        {1.0, {0, 0, 0, 1, 1}, std::nullopt},
    };
    return s;
}

namespace {

BodyPose lerp(const BodyPose &a, const BodyPose &b, double e)
{
    return {a.rotation + e * (b.rotation - a.rotation), a.scaleX + e * (b.scaleX - a.scaleX),
            a.scaleY + e * (b.scaleY - a.scaleY)};
}

EyePose lerp(const EyePose &a, const EyePose &b, double e)
{
    return {a.x + e * (b.x - a.x), a.y + e * (b.y - a.y), a.rotation + e * (b.rotation - a.rotation),
            a.scaleX + e * (b.scaleX - a.scaleX), a.scaleY + e * (b.scaleY - a.scaleY)};
}

// Finds the first keyframe beyond x and blends from the one before it; offsets must ascend. Body
// phase 0.125 is halfway from 0 to 0.25, so rotation is -0.8 and scaleX 1.006. From the last
// offset on, the last pose holds.
template<class V>
V sampleList(const QList<Segment<V>> &list, double x)
{
    if (list.isEmpty())
        throw std::invalid_argument("a face needs poses");
    for (qsizetype i = 0; i + 1 < list.size(); ++i) {
        const Segment<V> &a = list[i];
        const Segment<V> &b = list[i + 1];
        if (!(b.offset > x))
            continue;
        if (!a.curve || !(b.offset > a.offset))
            return a.pose;
        const double u = std::clamp((x - a.offset) / (b.offset - a.offset), 0.0, 1.0);
        return lerp(a.pose, b.pose, (*a.curve)(u));
    }
    return list.last().pose;
}

// fmod keeps the sign of t, so a negative remainder moves up one cycle: -0.35 s in a 1.4 s cycle
// becomes 1.05 s, phase 0.75.
double positivePhase(double t, double cycle)
{
    double r = std::fmod(t, cycle);
    if (r < 0)
        r += cycle;
    return r / cycle;
}

} // namespace

BodyPose sample(const QList<Segment<BodyPose>> &segments, double phase)
{
    return sampleList(segments, phase);
}

EyePose sample(const QList<Segment<EyePose>> &segments, double phase)
{
    return sampleList(segments, phase);
}

// The body eases its whole cycle and joins its keyframes linearly, while the eye's phase runs
// evenly and its keyframes carry the easing. Together the two cycles repeat after 18.2 s.
Pose pose(double t)
{
    const double bodyPhase = bodyCurve()(positivePhase(t, bodyCycle));
    const BodyPose b = sample(bodySegments(), bodyPhase);
    const EyePose e = sample(eyeSegments(), positivePhase(t, eyeCycle));

    // QTransform products apply left to right: scale and turn the eye about its own centre, then
    // move it into place. Moving it first would swing it around the box's origin.
    QTransform eye = QTransform::fromScale(e.scaleX, e.scaleY);
    eye *= QTransform().rotate(e.rotation);
    eye *= QTransform::fromTranslate(eyeRest.x() + e.x, eyeRest.y() + e.y);

    QTransform body = QTransform::fromTranslate(-bodyPivot.x(), -bodyPivot.y());
    body *= QTransform::fromScale(b.scaleX, b.scaleY);
    body *= QTransform().rotate(b.rotation);
    body *= QTransform::fromTranslate(bodyPivot.x(), bodyPivot.y());
    return {body, eye};
}

QPainterPath path(const Pose &p)
{
    QPainterPath result = bodyPath();
    result.addPath(p.eye.map(eyePath()));
    result = p.body.map(result);
    result.setFillRule(Qt::OddEvenFill);
    return result;
}

} // namespace Face

namespace Ring {

double ease(Ease e, double u)
{
    switch (e) {
    case Ease::Linear:
        return u;
    case Ease::EaseIn:
        return u * u * u;
    case Ease::EaseOut:
        return 1 - std::pow(1 - u, 3);
    case Ease::EaseInOut:
        return u < 0.5 ? 4 * u * u * u : 1 - std::pow(2 - 2 * u, 3) / 2;
    }
    return u;
}

double value(const Track &track, double x)
{
    if (track.isEmpty())
        return 0;
    if (x <= track.first().time)
        return track.first().value;
    qsizetype k = -1;
    for (qsizetype i = 1; i < track.size(); ++i) {
        if (track[i].time >= x) {
            k = i;
            break;
        }
    }
    if (k < 0)
        return track.last().value;
    const Key &a = track[k - 1];
    const Key &b = track[k];
    const double u = (x - a.time) / std::max(0.001, b.time - a.time);
    return a.value + ease(b.ease, u) * (b.value - a.value);
}

namespace {
struct Tracks {
    Track morph, eyeScale, lineWidth, gap;
};

const Tracks &entryTracks()
{
    // The line width must stay 14, a full disc, until morph reaches 1 at 0.45 s, and the last
    // values must equal steady(), or the shape would jump.
    static const Tracks t{
        {{0, 0, Ease::Linear}, {0.45, 1, Ease::EaseInOut}},
        {{0, 1, Ease::Linear}, {0.25, 0, Ease::EaseIn}},
        {{0.45, 14, Ease::Linear}, {0.8, 2.4, Ease::EaseOut}},
        {{0.6, 0, Ease::Linear}, {1.0, 0.28, Ease::EaseOut}},
    };
    return t;
}

const Tracks &exitTracks()
{
    // The entry in reverse, from the steady values: the line must fill up to a disc by 0.55 s,
    // when the morph starts back. The last key falls on exitDuration.
    static const Tracks t{
        {{0.55, 1, Ease::Linear}, {1.0, 0, Ease::EaseInOut}},
        {{0.8, 0, Ease::Linear}, {1.1, 1, Ease::EaseOut}},
        {{0.2, 2.4, Ease::Linear}, {0.55, 14, Ease::EaseIn}},
        {{0, 0.28, Ease::Linear}, {0.3, 0, Ease::EaseIn}},
    };
    return t;
}

RingState fromTracks(const Tracks &t, double x, double angle)
{
    return {value(t.morph, x), value(t.eyeScale, x), value(t.lineWidth, x), value(t.gap, x), angle};
}
} // namespace

RingState steady()
{
    return {1, 0, 2.4, 0.28, 0};
}

std::optional<RingState> state(double start, std::optional<double> end, double now)
{
    const double since = now - start;
    const double angle = 360 * since;
    if (!end || now < *end) {
        if (since < entryDuration)
            return fromTracks(entryTracks(), since, angle);
        RingState s = steady();
        s.angle = angle;
        return s;
    }
    // The exit tracks start from the steady values, so `end` should not come before the entry is
    // over; FaceClock::minimumRing, equal to entryDuration, keeps to that.
    const double after = now - *end;
    // A hair of tolerance: `end + exitDuration` computed elsewhere must count as over.
    if (after < exitDuration - 1e-9)
        return fromTracks(exitTracks(), after, angle);
    return std::nullopt;
}

QList<QPointF> flatten(const QPainterPath &path)
{
    QList<QPointF> points;
    QPointF current;
    QPointF subpathStart;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element el = path.elementAt(i);
        switch (el.type) {
        case QPainterPath::MoveToElement:
            subpathStart = el;
            current = el;
            points.append(current);
            break;
        case QPainterPath::LineToElement:
            // QPainterPath stores a close as a line back to the start.
            if (i == path.elementCount() - 1 && QPointF(el) == subpathStart)
                break;
            current = el;
            points.append(current);
            break;
        // A cubic takes three elements: the first control here, then the second control and the
        // end, so i skips two more. s starts at 1 because the start point is already listed. The
        // body's nine curves give 1 + 9 * 64 = 577 points.
        case QPainterPath::CurveToElement: {
            const QPointF c1 = el;
            const QPointF c2 = path.elementAt(i + 1);
            const QPointF p3 = path.elementAt(i + 2);
            const QPointF p0 = current;
            for (int s = 1; s <= 64; ++s) {
                const double t = s / 64.0;
                const double mt = 1 - t;
                points.append(mt * mt * mt * p0 + 3 * mt * mt * t * c1 + 3 * mt * t * t * c2 + t * t * t * p3);
            }
            current = p3;
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return points;
}

const QList<QPointF> &outline()
{
    static const QList<QPointF> result = [] {
        QList<QPointF> pts = flatten(Face::bodyPath());
        QList<QPointF> out;
        if (pts.isEmpty())
            return out;
        pts.append(pts.first());
        QList<double> len(pts.size(), 0.0);
        for (qsizetype j = 0; j + 1 < pts.size(); ++j) {
            const QPointF d = pts[j + 1] - pts[j];
            len[j + 1] = len[j] + std::hypot(d.x(), d.y());
        }
        const double total = len.last();
        const qsizetype lastSegment = pts.size() - 2;
        qsizetype f = 0;
        out.reserve(pointCount);
        for (int i = 0; i < pointCount; ++i) {
            // Spaces the points evenly by length. Dividing by pointCount, not pointCount - 1,
            // leaves out the point that would fall on the first again. f only moves forward, since
            // d grows with i.
            const double d = i * total / pointCount;
            while (f < lastSegment && d > len[f + 1])
                ++f;
            const double s = (d - len[f]) / std::max(0.0001, len[f + 1] - len[f]);
            out.append(pts[f] + s * (pts[f + 1] - pts[f]));
        }
        return out;
    }();
    return result;
}

const QList<QPointF> &circle()
{
    static const QList<QPointF> result = [] {
        const QList<QPointF> &o = outline();
        QList<QPointF> out;
        if (o.isEmpty())
            return out;
        double area = 0;
        for (qsizetype j = 0; j < o.size(); ++j) {
            const QPointF &a = o[j];
            const QPointF &b = o[(j + 1) % o.size()];
            area += a.x() * b.y() - a.y() * b.x();
        }
        // The area's sign tells which way the outline runs. The circle runs the same way and
        // starts in the direction of the outline's first point, so that the morph does not twist
        // or turn inside out.
        const double sweep = area >= 0 ? 2 * M_PI : -2 * M_PI;
        const double start = std::atan2(o.first().y() - 12, o.first().x() - 12);
        out.reserve(pointCount);
        for (int i = 0; i < pointCount; ++i) {
            const double theta = start + i * sweep / pointCount;
            out.append(QPointF(12 + 7 * std::cos(theta), 12 + 7 * std::sin(theta)));
        }
        return out;
    }();
    return result;
}

Shape shape(const RingState &s, const Face::Pose &pose)
{
    if (s.morph >= 0.999) {
        // From 13.7 up the radius below would be at most 0.15 under a far wider pen, which leaves
        // no hole: a disc.
        if (s.lineWidth >= 13.7) {
            QPainterPath disc;
            disc.addEllipse(QRectF(5, 5, 14, 14));
            disc.setFillRule(Qt::OddEvenFill);
            return Fill{disc};
        }
        // Half the line lies outside the path, so the outer edge stays at 7: a width of 2.4 gives
        // r 5.8, and 5.8 + 1.2 = 7.
        const double r = 7 - s.lineWidth / 2;
        QPainterPath ring;
        ring.addEllipse(QRectF(12 - r, 12 - r, 2 * r, 2 * r));
        QTransform turn = QTransform::fromTranslate(-12, -12);
        // An ellipse path starts at three o'clock; -90 puts the dash's start at the top when the
        // angle is 0.
        turn *= QTransform().rotate(s.angle - 90);
        turn *= QTransform::fromTranslate(12, 12);
        ring = turn.map(ring);
        QPen pen;
        pen.setWidthF(s.lineWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (s.gap > 0.001 && s.lineWidth > 0) {
            // QPen dash lengths are in units of the pen width.
            const double c = 2 * M_PI * r;
            // One dash and one gap fill the circumference: about 10.9 and 4.3 pen widths in the
            // steady ring. The round caps reach half a width into the gap at each end.
            pen.setDashPattern({c * (1 - s.gap) / s.lineWidth, c * s.gap / s.lineWidth});
            pen.setDashOffset(0);
        }
        return Stroke{ring, pen};
    }

    QPainterPath result;
    if (s.morph <= 0.0005) {
        result = pose.body.map(Face::bodyPath());
    } else {
        const QList<QPointF> &o = outline();
        const QList<QPointF> &c = circle();
        for (int i = 0; i < o.size(); ++i) {
            // Only the outline takes the pose, so its tilt and stretch fade out as morph nears 1.
            const QPointF b = pose.body.map(o[i]);
            const QPointF p = b + s.morph * (c[i] - b);
            if (i == 0)
                result.moveTo(p);
            else
                result.lineTo(p);
        }
        result.closeSubpath();
    }
    if (s.eyeScale > 0.01) {
        QTransform eye = QTransform::fromScale(s.eyeScale, s.eyeScale);
        eye *= pose.eye;
        eye *= pose.body;
        result.addPath(eye.map(Face::eyePath()));
    }
    result.setFillRule(Qt::OddEvenFill);
    return Fill{result};
}

} // namespace Ring
} // namespace talvo
