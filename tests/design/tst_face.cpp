/*
 * Tests an animated face that turns into a spinning ring while something is awaited, from its
 * keyframes up to the item on screen. The first tests check pure functions of time: poses, ring
 * states and the shapes drawn from them. Next come tests of FaceClock, which is told when waiting
 * flips and then gives the frame for a moment. The view tests put TalvoFace in real windows,
 * mostly with a manual time source and motion preference, and check when it ticks. The last ones
 * read the desktop's reduced-motion setting from files and D-Bus and save pictures. The system
 * motion preference is shared by the process, so tests that install one remove it before it is
 * destroyed.
 */
#include "face.h"
#include "faceclock.h"
#include "faceview.h"
#include "frametimer.h"
#include "motionpreference.h"
#include "privatebus.h"
#include "viewtesting.h"
#include "windowmapping.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <cmath>

// Refers to the QML plugin so that a static link keeps it. fromQml needs the types it registers.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;

namespace {

constexpr double eps = 1e-3;

// A NaN on either side makes the comparison false, so a broken calculation fails instead of
// slipping through.
bool near(double a, double b, double tolerance = eps)
{
    return std::abs(a - b) <= tolerance;
}

bool sameTransform(const QTransform &a, const QTransform &b, double tolerance = 1e-4)
{
    // Only the six affine entries are compared. The same tolerance serves the scale and rotation
    // terms and the offsets, which are in face units.
    return near(a.m11(), b.m11(), tolerance) && near(a.m12(), b.m12(), tolerance) &&
           near(a.m21(), b.m21(), tolerance) && near(a.m22(), b.m22(), tolerance) && near(a.dx(), b.dx(), tolerance) &&
           near(a.dy(), b.dy(), tolerance);
}

// Eye value recovered from an eye transform (scale, rotate, translate).
Face::EyePose eyeOf(const QTransform &t)
{
    // With scale applied before rotation, Qt's matrix rows are scaleX * (cos, sin) and scaleY *
    // (-sin, cos). The first row therefore gives the angle, and the row lengths give the scales.
    // Lengths have no sign, so a mirrored eye would read as a positive scale.
    Face::EyePose e;
    e.x = t.dx() - Face::eyeRest.x();
    e.y = t.dy() - Face::eyeRest.y();
    e.rotation = std::atan2(t.m12(), t.m11()) * 180 / M_PI;
    e.scaleX = std::hypot(t.m11(), t.m12());
    e.scaleY = std::hypot(t.m21(), t.m22());
    return e;
}

QImage drawFrame(const FaceFrame &frame, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before painting. White also shows the
    // eye hole and the ring's gap.
    image.fill(Qt::white);
    QPainter p(&image);
    FaceClock::paint(p, frame, side, QColor(0x1d, 0x1d, 0x1f));
    return image;
}

} // namespace

// Lets optional values be table columns for QFETCH. The macro must stand at global scope, which is
// why the unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

using PortalValues = QMap<QString, QVariantMap>;

// The settings portal on a connection and thread of its own (the preference
// reads it with a blocking call).
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    PortalValues values;
    // Lets the test show that constructing a preference reads the portal exactly once and that
    // later changes arrive by signal.
    int reads = 0;

public slots:
    // D-Bus takes the method name from the slot, hence the capital letter. The return type travels
    // as a map of maps and has to be registered with D-Bus before the first call. Groups are
    // matched by exact name, and unknown ones are left out of the reply instead of coming back
    // empty.
    PortalValues ReadAll(const QStringList &groups)
    {
        ++reads;
        PortalValues out;
        for (const QString &group : groups)
            if (values.contains(group))
                out.insert(group, values.value(group));
        return out;
    }
};

} // namespace

class TestFace : public QObject {
    Q_OBJECT
private slots:
    void curves();
    void poses_data();
    void poses();
    void stillAtZero();
    void negativeTimeWraps();
    void sampleEdges();
    void emptyListFails();
    void ringStates_data();
    void ringStates();
    void trackWithCloseKeys();
    void ringShapes();
    void eyeThreshold();
    void outlineAndCircle();
    void schedule_data();
    void schedule();
    void rewaitDuringExit();
    void frozenPoseDuringRing();
    void reducedMotionFrames();
    void viewTicksOnlyOnScreen();
    void viewTicksAtMostOnceARefresh();
    void viewRingWithFakeClock();
    void viewReducedMotion();
    void viewFollowsMotionPreference();
    void viewStopsWhileUnexposed();
    void fromQml();
    void desktopSetting_data();
    void desktopSetting();
    void desktopPreferenceFollowsPortal();
    void screenshots();
};

void TestFace::curves()
{
    // The body curve is symmetric, so half the time gives half the way. The end points must be
    // exact, so that one segment ends where the next begins.
    QVERIFY(near(Face::bodyCurve()(0.5), 0.5, 1e-6));
    QCOMPARE(Face::bodyCurve()(0), 0.0);
    QCOMPARE(Face::bodyCurve()(1), 1.0);
    // The eye curve starts fast: well past half way at a quarter of the time.
    QVERIFY(Face::eyeCurve()(0.25) > 0.7);
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        const double v = Face::eyeCurve()(i / 100.0);
        // The curve must never run backwards. The small allowance covers rounding in the numeric
        // solution, and the last value must still reach 1.
        QVERIFY(v >= last - 1e-9);
        last = v;
    }
    QVERIFY(near(last, 1.0, 1e-9));
}

void TestFace::poses_data()
{
    // NaN marks values a row does not check. The body repeats every 1.4 s and the eye every 2.6 s,
    // so one moment seldom lands on a useful keyframe of both. Eye rows are written as a phase
    // times 2.6.
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("bodyRotation");
    QTest::addColumn<double>("bodyScaleX");
    QTest::addColumn<double>("bodyScaleY");
    QTest::addColumn<double>("eyeX");
    QTest::addColumn<double>("eyeY");
    QTest::addColumn<double>("eyeScaleY");
    // Body phase one half: the third body keyframe; eye phase 0.7/2.6 = 0.269 is
    // just past the rest at (-1, -0.7) into the dart towards the squint.
    QTest::newRow("body half") << 0.7 << 0.6 << 0.994 << 1.01 << qQNaN() << qQNaN() << qQNaN();
    QTest::newRow("blink") << 0.62 * 2.6 << qQNaN() << qQNaN() << qQNaN() << 0.2 << -0.2 << 0.08;
    // Three phases from 0.07 to 0.2599 expect the same pose, which shows that the eye holds still
    // during a rest rather than drifting to the next keyframe.
    QTest::newRow("rest up-left start") << 0.07 * 2.6 << qQNaN() << qQNaN() << qQNaN() << -1.0 << -0.7 << 1.0;
    QTest::newRow("rest up-left middle") << 0.15 * 2.6 << qQNaN() << qQNaN() << qQNaN() << -1.0 << -0.7 << 1.0;
    QTest::newRow("rest up-left end") << 0.2599 * 2.6 << qQNaN() << qQNaN() << qQNaN() << -1.0 << -0.7 << 1.0;
    QTest::newRow("squint rest") << 0.4 * 2.6 << qQNaN() << qQNaN() << qQNaN() << 0.9 << -0.8 << 0.55;
    QTest::newRow("down-left rest") << 0.8 * 2.6 << qQNaN() << qQNaN() << qQNaN() << -0.6 << 0.4 << 1.0;
    // 0.54 is midway between the open eye (1.0) and the closed one (0.08), so this row checks
    // interpolation and not just a keyframe.
    QTest::newRow("half blink") << 0.60 * 2.6 << qQNaN() << qQNaN() << qQNaN() << 0.2 << -0.2 << 0.54;
}

void TestFace::poses()
{
    QFETCH(double, t);
    QFETCH(double, bodyRotation);
    QFETCH(double, bodyScaleX);
    QFETCH(double, bodyScaleY);
    QFETCH(double, eyeX);
    QFETCH(double, eyeY);
    QFETCH(double, eyeScaleY);
    const Face::Pose p = Face::pose(t);
    // NaN never equals itself, so qIsNaN is the test. The rotation column stands for the whole
    // body group and eyeX for the whole eye group, so a row has to fill each group completely or
    // not at all.
    if (!qIsNaN(bodyRotation)) {
        // In Qt, a *= b applies b after a. The steps are thus: move the pivot to the origin,
        // scale, rotate, move back. In another order the body would slide off its base as it
        // tilts.
        QTransform expected = QTransform::fromTranslate(-12, -21.6);
        expected *= QTransform::fromScale(bodyScaleX, bodyScaleY);
        expected *= QTransform().rotate(bodyRotation);
        expected *= QTransform::fromTranslate(12, 21.6);
        QVERIFY2(sameTransform(p.body, expected, 1e-3), "body transform");
        // The pivot at the middle of the base never moves.
        const QPointF pivot = p.body.map(Face::bodyPivot);
        QVERIFY(near(pivot.x(), 12, 1e-9) && near(pivot.y(), 21.6, 1e-9));
    }
    if (!qIsNaN(eyeX)) {
        // Position and vertical scale are compared. The recovered rotation and horizontal scale
        // are not checked here.
        const Face::EyePose e = eyeOf(p.eye);
        QVERIFY2(near(e.x, eyeX), qPrintable(QString::number(e.x)));
        QVERIFY2(near(e.y, eyeY), qPrintable(QString::number(e.y)));
        QVERIFY2(near(e.scaleY, eyeScaleY), qPrintable(QString::number(e.scaleY)));
    }
}

void TestFace::stillAtZero()
{
    const Face::Pose p = Face::pose(0);
    QVERIFY(p.body.isIdentity());
    // The eye is drawn around its own origin, so at rest its transform is a plain move to its
    // place on the face and not the identity.
    QVERIFY(sameTransform(p.eye, QTransform::fromTranslate(12.8826, 10.0673)));
    QVERIFY(sameTransform(Face::still().eye, p.eye));
    // The composed still face: a body with an eye-shaped hole.
    const QPainterPath path = Face::path(Face::still());
    // Body and eye are outlines in a single path. The odd-even rule makes a point inside both
    // count as outside, which cuts the hole.
    QCOMPARE(path.fillRule(), Qt::OddEvenFill);
    QVERIFY(!path.contains(Face::eyeRest));
    QVERIFY(path.contains(QPointF(10, 15)));
    QVERIFY(!path.contains(QPointF(2, 2)));
}

void TestFace::negativeTimeWraps()
{
    // -0.35 s must wrap to 1.4 - 0.35 = 1.05 for the body and 2.6 - 0.35 = 2.25 for the eye. A
    // plain fmod keeps the minus sign and would miss both. Negative times do occur: see
    // rewaitDuringExit.
    const Face::Pose negative = Face::pose(-0.35);
    const Face::Pose bodyRef = Face::pose(1.05);
    const Face::Pose eyeRef = Face::pose(2.25);
    QVERIFY(sameTransform(negative.body, bodyRef.body));
    QVERIFY(sameTransform(negative.eye, eyeRef.eye));
    // Whole cycles later the pose repeats.
    QVERIFY(sameTransform(Face::pose(0.3).eye, Face::pose(0.3 + 2.6 * 5).eye));
}

void TestFace::sampleEdges()
{
    const auto &eyes = Face::eyeSegments();
    for (const auto &seg : eyes) {
        // Exactly on a keyframe the sample must be that keyframe's own pose, with nothing of its
        // neighbours mixed in.
        const Face::EyePose v = Face::sample(eyes, seg.offset);
        if (seg.offset < 1.0)
            QCOMPARE(v, seg.pose);
    }
    // Positions outside 0 to 1 hold the nearest end pose. Sampling does not wrap, so wrapping has
    // to happen before it.
    QCOMPARE(Face::sample(eyes, 1.0), eyes.last().pose);
    QCOMPARE(Face::sample(eyes, 7.5), eyes.last().pose);
    QCOMPARE(Face::sample(eyes, -0.5), eyes.first().pose);
    QCOMPARE(Face::sample(Face::bodySegments(), 0.25), Face::bodySegments()[1].pose);
}

void TestFace::emptyListFails()
{
    bool failed = false;
    try {
        // The list type is spelled out because an empty brace list could not tell the template
        // which pose it means. The message is compared as well as the exception type.
        Face::sample(QList<Face::Segment<Face::BodyPose>>{}, 0.5);
    } catch (const std::invalid_argument &e) {
        failed = QString::fromUtf8(e.what()) == QStringLiteral("a face needs poses");
    }
    QVERIFY(failed);
}

void TestFace::ringStates_data()
{
    QTest::addColumn<double>("now");
    QTest::addColumn<std::optional<double>>("end");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("morph");
    QTest::addColumn<double>("eyeScale");
    QTest::addColumn<double>("lineWidth");
    QTest::addColumn<double>("gap");
    QTest::addColumn<double>("angle");
    const std::optional<double> none;
    // The entry first morphs the face into a disc, closing the eye, then thins the stroke from 14
    // to 2.4 and opens the gap to 0.28. The angle is 360 degrees per second from the start, for
    // example 0.45 * 360 = 162.
    QTest::newRow("start") << 0.0 << none << true << 0.0 << 1.0 << 14.0 << 0.0 << 0.0;
    QTest::newRow("disc") << 0.45 << none << true << 1.0 << 0.0 << 14.0 << 0.0 << 162.0;
    // Thinning runs from 0.45 to 0.8 s and slows towards its end. At 0.6 the remaining part is (1
    // - 0.15/0.35)^3 = 0.187, so the width is 2.4 + 11.6 * 0.187 = about 4.56.
    QTest::newRow("closed ring") << 0.6 << none << true << 1.0 << 0.0 << 2.4 + 11.6 * std::pow(1 - 0.15 / 0.35, 3)
                                 << 0.0 << 216.0;
    // The width has just reached 2.4 while the gap is still opening: 0.245 is 0.28 * (1 - 0.5^3),
    // an easing caught half way.
    QTest::newRow("opening") << 0.8 << none << true << 1.0 << 0.0 << 2.4 << 0.245 << 288.0;
    QTest::newRow("steady") << 1.0 << none << true << 1.0 << 0.0 << 2.4 << 0.28 << 360.0;
    // The angle is not reduced to one turn: 7.25 * 360 = 2610.
    QTest::newRow("steady later") << 7.25 << none << true << 1.0 << 0.0 << 2.4 << 0.28 << 2610.0;
    // An end that lies in the future changes nothing yet, so this is the steady ring.
    QTest::newRow("future end") << 2.0 << std::optional<double>(5.0) << true << 1.0 << 0.0 << 2.4 << 0.28 << 720.0;
    QTest::newRow("exit 0") << 3.0 << std::optional<double>(3.0) << true << 1.0 << 0.0 << 2.4 << 0.28 << 1080.0;
    // In the exit the stroke thickens again from 0.2 to 0.55 s after the end, starting slowly: at
    // 0.3 it is 2.4 + 11.6 * (0.1/0.35)^3 = about 2.67. The angle still counts from the ring's
    // start, not from its end.
    QTest::newRow("exit 0.3") << 3.3 << std::optional<double>(3.0) << true << 1.0 << 0.0
                              << 2.4 + 11.6 * std::pow(0.1 / 0.35, 3) << 0.0 << 1188.0;
    QTest::newRow("exit 0.55") << 3.55 << std::optional<double>(3.0) << true << 1.0 << 0.0 << 14.0 << 0.0 << 1278.0;
    // The shape is a face again and the eye is reopening over the last 0.3 s: 1 - (1/3)^3 = about
    // 0.963.
    QTest::newRow("exit 1.0") << 4.0 << std::optional<double>(3.0) << true << 0.0 << 1 - std::pow(1 - 0.2 / 0.3, 3)
                              << 14.0 << 0.0 << 1440.0;
    // The exit lasts 1.1 s, and its last moment no longer belongs to it: at 3.0 + 1.1 there is no
    // ring state at all.
    QTest::newRow("exit over") << 4.1 << std::optional<double>(3.0) << false << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("long over") << 60.0 << std::optional<double>(3.0) << false << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestFace::ringStates()
{
    QFETCH(double, now);
    QFETCH(std::optional<double>, end);
    QFETCH(bool, present);
    const std::optional<RingState> s = Ring::state(0, end, now);
    QCOMPARE(s.has_value(), present);
    // Without a state there is nothing to dereference, so the zeros in the remaining columns of
    // such rows are only fillers.
    if (!present)
        return;
    QFETCH(double, morph);
    QFETCH(double, eyeScale);
    QFETCH(double, lineWidth);
    QFETCH(double, gap);
    QFETCH(double, angle);
    QVERIFY2(near(s->morph, morph), qPrintable(QString::number(s->morph)));
    QVERIFY2(near(s->eyeScale, eyeScale), qPrintable(QString::number(s->eyeScale)));
    QVERIFY2(near(s->lineWidth, lineWidth), qPrintable(QString::number(s->lineWidth)));
    QVERIFY2(near(s->gap, gap), qPrintable(QString::number(s->gap)));
    QVERIFY2(near(s->angle, angle), qPrintable(QString::number(s->angle)));
}

void TestFace::trackWithCloseKeys()
{
    // Keys closer together than 0.001 s are divided by 0.001, which avoids a huge or infinite
    // slope. Here that gives 4; dividing by the true distance of 0.0005 would give 8.
    const Ring::Track track{{0, 0, Ring::Ease::Linear}, {0.0005, 10, Ring::Ease::Linear}};
    // (0.0004 - 0) / max(0.001, 0.0005) = 0.4
    QVERIFY(near(Ring::value(track, 0.0004), 4.0, 1e-9));
    // An empty track has the value 0. Before the first key and after the last, the track holds
    // that key's value.
    QCOMPARE(Ring::value({}, 3), 0.0);
    QCOMPARE(Ring::value(track, -1), 0.0);
    QCOMPARE(Ring::value(track, 1), 10.0);
    // Cubic easing mirrored about the middle: 4 * 0.25^3 = 0.0625 on the way up, and 1 - 0.5^3 / 2
    // = 0.9375 at three quarters.
    QVERIFY(near(Ring::ease(Ring::Ease::EaseInOut, 0.25), 0.0625, 1e-12));
    QVERIFY(near(Ring::ease(Ring::Ease::EaseInOut, 0.75), 1 - 0.125 / 2, 1e-12));
}

void TestFace::ringShapes()
{
    const Face::Pose still = Face::still();
    // Start: the plain face with its eye.
    {
        // Without an end time the state is present at these moments, so dereferencing it directly
        // is allowed. The shape is either a fill or a stroke, and get_if returns null for the
        // wrong one.
        const Ring::Shape s = Ring::shape(*Ring::state(0, {}, 0), still);
        const auto *fill = std::get_if<Ring::Fill>(&s);
        QVERIFY(fill);
        QVERIFY(fill->path.contains(QPointF(10, 15)));
        QVERIFY(!fill->path.contains(Face::eyeRest));
    }
    // 0.45 s: a solid disc of radius 7 around the centre.
    {
        const Ring::Shape s = Ring::shape(*Ring::state(0, {}, 0.45), still);
        const auto *fill = std::get_if<Ring::Fill>(&s);
        QVERIFY(fill);
        const QRectF b = fill->path.boundingRect();
        // At full width the disc spans 5 to 19 on both axes. The ring later has radius 5.8 and
        // half its width is 1.2, so the outer edge stays at 7 while the stroke thins inwards.
        QVERIFY(near(b.left(), 5) && near(b.top(), 5) && near(b.width(), 14) && near(b.height(), 14));
        QVERIFY(fill->path.contains(QPointF(12, 12)));
    }
    // 0.8 s: radius 5.8, 2.4 wide, the dash covering 75.5 %.
    {
        const Ring::Shape s = Ring::shape(*Ring::state(0, {}, 0.8), still);
        const auto *stroke = std::get_if<Ring::Stroke>(&s);
        QVERIFY(stroke);
        QVERIFY(near(stroke->pen.widthF(), 2.4));
        QCOMPARE(stroke->pen.capStyle(), Qt::RoundCap);
        for (int step = 0; step < 20; ++step) {
            const double t = step * 0.05;
            const QPointF q = stroke->path.pointAtPercent(t) - QPointF(12, 12);
            QVERIFY2(near(std::hypot(q.x(), q.y()), 5.8, 1e-2), qPrintable(QString::number(t)));
        }
        // Qt measures dash lengths in pen widths, so each entry is multiplied by 2.4 to get a
        // length. The circumference is about 36.4, split into some 27.5 drawn and 8.9 open.
        const QList<qreal> dash = stroke->pen.dashPattern();
        QCOMPARE(dash.size(), 2);
        const double c = 2 * M_PI * 5.8;
        QVERIFY(near(dash[0] * 2.4, c * 0.755, 1e-3));
        QVERIFY(near(dash[1] * 2.4, c * 0.245, 1e-3));
        // At angle 288 the path starts at 288 - 90 = 198 degrees turned from the right.
        const QPointF start = stroke->path.elementAt(0);
        // The y axis points down, so positive angles turn clockwise. atan2 reports 198 degrees as
        // -162, and adding 360 before fmod brings it back to the expected range.
        const double a = std::atan2(start.y() - 12, start.x() - 12) * 180 / M_PI;
        QVERIFY2(near(std::fmod(a + 360, 360), 198, 1e-2), qPrintable(QString::number(a)));
    }
    // 0.6 s: closed ring, no dash.
    {
        const Ring::Shape s = Ring::shape(*Ring::state(0, {}, 0.6), still);
        const auto *stroke = std::get_if<Ring::Stroke>(&s);
        QVERIFY(stroke);
        // Either form of an undashed pen will do. A closed ring must not show a seam from a dash
        // pattern whose gap is zero.
        QVERIFY(stroke->pen.dashPattern().isEmpty() || stroke->pen.style() == Qt::SolidLine);
        QVERIFY(stroke->pen.widthF() > 2.4);
    }
    // A blend is a 120-point polygon.
    {
        // The fields are morph, eyeScale, lineWidth, gap and angle. With eyeScale 0 no eye outline
        // is added, so the element count is that of the blended body alone.
        RingState mid{0.5, 0, 14, 0, 0};
        const Ring::Shape s = Ring::shape(mid, still);
        const auto *fill = std::get_if<Ring::Fill>(&s);
        QVERIFY(fill);
        QCOMPARE(fill->path.elementCount(), 121); // move, 119 lines, close
    }
}

void TestFace::eyeThreshold()
{
    // The eye is left out up to and including a scale of 0.01 and drawn above it. The two states
    // differ only in that scale, so the extra path elements can only be the eye's.
    RingState s{0.5, 0.01, 14, 0, 0};
    const auto without = std::get<Ring::Fill>(Ring::shape(s, Face::still()));
    s.eyeScale = 0.011;
    const auto with = std::get<Ring::Fill>(Ring::shape(s, Face::still()));
    QVERIFY(with.path.elementCount() > without.path.elementCount());
}

void TestFace::outlineAndCircle()
{
    // The count pins down both the body path and how finely its curves are divided. Changing
    // either one changes the points that the ring blends from.
    QCOMPARE(Ring::flatten(Face::bodyPath()).size(), 577);
    const QList<QPointF> &o = Ring::outline();
    const QList<QPointF> &c = Ring::circle();
    // Blending joins point i of the outline to point i of the circle, so both lists need the same
    // length.
    QCOMPARE(o.size(), 120);
    QCOMPARE(c.size(), 120);
    QVERIFY(near(o[0].x(), 18.4198, 1e-9) && near(o[0].y(), 7.69437, 1e-9));
    const QPointF d = c[0] - QPointF(12, 12);
    QVERIFY(near(std::hypot(d.x(), d.y()), 7, 1e-9));
    const QPointF od = o[0] - QPointF(12, 12);
    // Both lists start on the same ray from the centre. Otherwise the face would twist while it
    // turns into the disc.
    QVERIFY(near(std::atan2(d.y(), d.x()), std::atan2(od.y(), od.x()), 1e-9));
    // Points are spread evenly along the outline.
    const double first = std::hypot((o[1] - o[0]).x(), (o[1] - o[0]).y());
    const double later = std::hypot((o[61] - o[60]).x(), (o[61] - o[60]).y());
    QVERIFY(std::abs(first - later) < 0.05);
    // The circle runs the same way round as the outline: the second points
    // lie on the same side of the first ray.
    const QPointF oc = o[1] - QPointF(12, 12), cc = c[1] - QPointF(12, 12);
    // The sign of a cross product gives the turning direction. The product of the two is positive
    // only if both lists run the same way round; opposite directions would fold the shape over
    // itself during the blend.
    QVERIFY((od.x() * oc.y() - od.y() * oc.x()) * (d.x() * cc.y() - d.y() * cc.x()) > 0);
}

// Scenarios of waiting on and off. Times are seconds after the face was shown.
void TestFace::schedule_data()
{
    QTest::addColumn<QList<double>>("toggles"); // moments waiting flips, starting off
    QTest::addColumn<double>("at");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<double>("lookingSince");
    // The ring is due 1.2 s after waiting begins, here at 2.2. Waiting ends at 1.5, so the ring is
    // dropped and the looking animation keeps its original start of 0.
    QTest::newRow("short wait shows no ring") << QList<double>{1.0, 1.5} << 1.3 << false << 0.0;
    QTest::newRow("ring not yet") << QList<double>{0.0} << 1.19 << false << 0.0;
    QTest::newRow("ring starts after delay") << QList<double>{0.0} << 1.2 << true << 0.0;
    // The ring starts at 1.2 and stays for at least 1 s, so a wait that ends at 1.5 ends the ring
    // at 2.2. The exit adds 1.1 s, and looking starts afresh at 3.3.
    QTest::newRow("1.5 s wait: ring until 2.2 + exit") << QList<double>{0.0, 1.5} << 3.29 << true << 3.3;
    QTest::newRow("1.5 s wait: face again at 3.3") << QList<double>{0.0, 1.5} << 3.3 << false << 3.3;
    // By 5.0 the ring has had its minimum time, so it ends at that moment and looking resumes at
    // 5.0 + 1.1 = 6.1.
    QTest::newRow("long wait ends at once") << QList<double>{0.0, 5.0} << 6.0 << true << 6.1;
    // The second wait starts a new delay: 0.6 + 1.2 = 1.8. Had the first delay kept running, the
    // ring would already show at 1.5.
    QTest::newRow("re-wait while pending") << QList<double>{0.0, 0.5, 0.6} << 1.5 << false << 0.0;
    QTest::newRow("re-wait while pending restarts delay") << QList<double>{0.0, 0.5, 0.6} << 1.8 << true << 0.0;
}

void TestFace::schedule()
{
    QFETCH(QList<double>, toggles);
    QFETCH(double, at);
    QFETCH(bool, ring);
    QFETCH(double, lookingSince);
    FaceClock clock(0);
    bool waiting = false;
    for (double t : toggles) {
        // All flips are applied before the frame is requested, even those later than the requested
        // moment, as in the first row (flip at 1.5, frame at 1.3). The mode is the one left by the
        // last flip.
        waiting = !waiting;
        clock.waitingChanged(waiting, t);
    }
    const FaceMode mode = waiting ? FaceMode::Waiting : FaceMode::Looking;
    const FaceFrame f = clock.frame(mode, false, at);
    QCOMPARE(f.kind == FaceFrame::Kind::Ring, ring);
    QVERIFY(near(clock.lookingSince(), lookingSince, 1e-9));
    // The moment looking resumes must give the still pose, because the exit ends on it. Any other
    // pose would make the face jump.
    if (!ring && lookingSince > 0 && at == lookingSince)
        QVERIFY(sameTransform(f.pose.eye, Face::still().eye) && f.pose.body.isIdentity());
}

void TestFace::rewaitDuringExit()
{
    FaceClock clock(0);
    clock.waitingChanged(true, 0);
    // Asks for a frame while the ring shows, as a running view would, before the wait ends.
    clock.frame(FaceMode::Waiting, false, 1.5);
    clock.waitingChanged(false, 3.0); // ends at 3.0, exit until 4.1
    QVERIFY(clock.frame(FaceMode::Looking, false, 3.5).kind == FaceFrame::Kind::Ring);
    clock.waitingChanged(true, 3.5); // exit stops at once
    // The new ring gets the full delay again, 3.5 + 1.2 = 4.7, and the old end is cleared so that
    // it cannot cut the new ring short.
    QCOMPARE(*clock.ringStart(), 4.7);
    QVERIFY(!clock.ringEnd());
    const FaceFrame f = clock.frame(FaceMode::Waiting, false, 3.6);
    QVERIFY(f.kind == FaceFrame::Kind::Face);
    // Looking, measured from the moved lookingSince (4.1): elapsed -0.5 s.
    QVERIFY(sameTransform(f.pose.eye, Face::pose(3.6 - 4.1).eye));
    QVERIFY(clock.frame(FaceMode::Waiting, false, 4.7).kind == FaceFrame::Kind::Ring);
}

void TestFace::frozenPoseDuringRing()
{
    FaceClock clock(0);
    clock.waitingChanged(true, 0);
    const FaceFrame first = clock.frame(FaceMode::Waiting, false, 1.25);
    QVERIFY(first.kind == FaceFrame::Kind::Ring);
    // The first ring frame captures the looking pose of its own moment. It comes at 1.25, slightly
    // after the ring's start at 1.2, and 1.25 is the time that counts.
    QVERIFY(sameTransform(first.pose.eye, Face::pose(1.25).eye));
    const FaceFrame later = clock.frame(FaceMode::Waiting, false, 3.0);
    QVERIFY(sameTransform(later.pose.eye, first.pose.eye));
    QVERIFY(sameTransform(later.pose.body, first.pose.body));
    // Switching to still while the ring shows plays the exit, then rests.
    clock.waitingChanged(false, 3.0);
    // The ring has been up since 1.2, so it ends at 3.0 and its exit lasts until 4.1. Until then
    // even the still mode counts as moving, or the view would stop asking for frames halfway
    // through the exit.
    QVERIFY(clock.frame(FaceMode::Still, false, 3.5).kind == FaceFrame::Kind::Ring);
    QVERIFY(clock.isMoving(FaceMode::Still, false, 3.5));
    const FaceFrame after = clock.frame(FaceMode::Still, false, 4.2);
    QVERIFY(after.kind == FaceFrame::Kind::Face);
    QCOMPARE(after.pose, Face::still());
    QVERIFY(!clock.isMoving(FaceMode::Still, false, 4.2));
}

void TestFace::reducedMotionFrames()
{
    FaceClock clock(0);
    // With reduced motion the ring's angle comes from the time since a fixed epoch and not from
    // this clock's start: 10.25 s * 180 = 1845 degrees, which is 45 after five full turns.
    const double t = FaceClock::referenceEpoch + 10.25;
    const FaceFrame looking = clock.frame(FaceMode::Looking, true, t);
    QVERIFY(looking.kind == FaceFrame::Kind::Face);
    QCOMPARE(looking.pose, Face::still());
    QVERIFY(!clock.isMoving(FaceMode::Looking, true, t));
    // No waitingChanged() was sent, yet the ring shows. With reduced motion the mode alone
    // decides, without delay, entry or exit.
    const FaceFrame waiting = clock.frame(FaceMode::Waiting, true, t);
    QVERIFY(waiting.kind == FaceFrame::Kind::Ring);
    QVERIFY(near(waiting.ring.angle, 45.0, 1e-6)); // half a turn per second
    QVERIFY(near(waiting.ring.gap, 0.28, 1e-9) && near(waiting.ring.lineWidth, 2.4, 1e-9));
    QVERIFY(clock.isMoving(FaceMode::Waiting, true, t));
}

void TestFace::viewTicksOnlyOnScreen()
{
    // The time source and the preference are declared before the face, so they are destroyed after
    // it and the pointers it was given stay valid.
    ManualFaceTime time;
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    auto face = std::make_unique<TalvoFace>();
    face->setTimeSource(&time);
    QVERIFY(!face->isAnimating()); // no window

    QQuickWindow window;
    window.resize(64, 64);
    // A parent item decides where the face is drawn but does not own it. The unique_ptr keeps
    // ownership.
    face->setParentItem(window.contentItem());
    QVERIFY(!face->isAnimating()); // window not shown
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(face->isAnimating());
    // The manual time stands still here, so the growing paint count shows that frames are driven
    // by the timer and not by changes of pose. Asking for more than two extra rules out a paint
    // that was already on its way.
    const int before = face->paintCount();
    QTRY_VERIFY(face->paintCount() > before + 2); // frames keep coming

    face->setVisible(false);
    QVERIFY(!face->isAnimating());
    face->setVisible(true);
    QVERIFY(face->isAnimating());
    face->setMode(TalvoFace::Still);
    QVERIFY(!face->isAnimating());
    face->setMode(TalvoFace::Looking);
    window.hide();
    QVERIFY(!face->isAnimating());
    window.show();
    QVERIFY(face->isAnimating());
    window.showMinimized();
    // The window system minimises and restores in its own time, so these two checks wait. The
    // changes made directly on the item and by hide() must take effect at once.
    QTRY_VERIFY(!face->isAnimating());
    window.showNormal();
    QTRY_VERIFY(face->isAnimating());
    face->setParentItem(nullptr);
    QVERIFY(!face->isAnimating());
    // Takes the local preference out of the shared slot before it is destroyed at the end of the
    // test.
    MotionPreference::setSystem(nullptr);
}

// However fast the window could draw (offscreen, Xvfb and software OpenGL
// never wait for a display), the face asks for a frame at most once a display
// refresh, and the window draws no more than that.
void TestFace::viewTicksAtMostOnceARefresh()
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQuickWindow window;
    window.resize(64, 64);
    TalvoFace face(window.contentItem());
    face.setSize(32);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(face.isAnimating());
    // Lets the extra frames that come with showing a window pass before counting starts.
    QTest::qWait(100);
    int frames = 0;
    // A direct connection counts at the moment of rendering. A queued one would deliver its calls
    // later, possibly after the count is read.
    connect(
        &window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    const int paints = face.paintCount();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(500);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Uses the measured time because qWait can overrun. With a 16 ms interval, half a second
    // allows 31 frames plus 3 for those at the edges of the measurement.
    const double limit = seconds * 1000.0 / FrameTimer::intervalFor(&window) + 3;
    QVERIFY2(face.paintCount() - paints <= limit, qPrintable(QString::number(face.paintCount() - paints)));
    QVERIFY2(frames <= limit, qPrintable(QString::number(frames)));
    // The lower bound keeps a face that has stopped from passing the two upper limits.
    QVERIFY(face.paintCount() - paints >= 3); // and it does move
    MotionPreference::setSystem(nullptr);
}

void TestFace::viewRingWithFakeClock()
{
    ManualFaceTime time;
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQuickWindow window;
    window.resize(64, 64);
    TalvoFace face(window.contentItem());
    face.setTimeSource(&time);
    face.setMode(TalvoFace::Waiting); // already waiting when first shown
    QVERIFY(!face.clock()); // the clock starts when shown
    // Time spent waiting before the window appears does not count. The delay runs from the moment
    // of showing, so the ring is due 1.2 s after that and not at once.
    time.advance(5);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const double shown = face.clock()->lookingSince();
    QCOMPARE(shown, time.now());
    QCOMPARE(*face.clock()->ringStart(), shown + 1.2);

    time.advance(1.1);
    // Moving the manual time does not by itself recompute anything, so refresh() makes the face
    // take its frame for the new moment. The steps land at 1.1 and 1.3 s, on either side of the
    // delay.
    face.refresh();
    QVERIFY(!face.isShowingRing());
    time.advance(0.2);
    face.refresh();
    QVERIFY(face.isShowingRing());
    QVERIFY(face.clock()->hasFrozenPose());

    time.advance(2.0);
    // This is 3.3 s after showing. The ring has been up for 2.1 s, past its minimum, so it ends
    // now and looking resumes 1.1 s later.
    face.setMode(TalvoFace::Looking);
    QCOMPARE(*face.clock()->ringEnd(), time.now());
    QCOMPARE(face.clock()->lookingSince(), time.now() + 1.1);
    time.advance(1.0);
    face.refresh();
    QVERIFY(face.isShowingRing()); // exiting
    time.advance(0.2);
    face.refresh();
    QVERIFY(!face.isShowingRing());
    // 1.2 s after the end, the exit of 1.1 s is over and the face is 0.1 s into a fresh looking
    // cycle.
    QVERIFY(sameTransform(face.lastFrame().pose.eye, Face::pose(0.1).eye));
    QVERIFY(face.isAnimating());
    MotionPreference::setSystem(nullptr);
}

void TestFace::viewReducedMotion()
{
    ManualFaceTime time;
    ManualMotionPreference motion(true);
    MotionPreference::setSystem(&motion);
    QQuickWindow window;
    window.resize(64, 64);
    TalvoFace face(window.contentItem());
    QVERIFY(face.reduceMotion());
    face.setTimeSource(&time);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A resting face asks for no frames, although it is visible in an exposed window. Waiting
    // still animates below, because the ring turns even with reduced motion.
    QVERIFY(!face.isAnimating());
    QCOMPARE(face.lastFrame().pose, Face::still());
    face.setMode(TalvoFace::Waiting);
    QVERIFY(face.isAnimating());
    QVERIFY(face.isShowingRing()); // at once, no delay
    face.setReduceMotion(false);
    QVERIFY(!face.isShowingRing()); // the normal ring waits its delay
    MotionPreference::setSystem(nullptr);
}

// The desktop's choice is followed as it changes, until the view's own value
// is set; resetting it follows the desktop again.
void TestFace::viewFollowsMotionPreference()
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQuickWindow window;
    window.resize(64, 64);
    TalvoFace face(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!face.reduceMotion());
    QVERIFY(face.isAnimating());
    motion.set(true);
    QVERIFY(face.reduceMotion());
    QVERIFY(!face.isAnimating()); // looking rests
    QCOMPARE(face.lastFrame().pose, Face::still());
    motion.set(false);
    QVERIFY(!face.reduceMotion());
    QVERIFY(face.isAnimating());

    // From here the view's own value hides both desktop changes that follow. The reset must pick
    // up the desktop's current value, false, and react to later changes again.
    face.setReduceMotion(true);
    motion.set(true);
    motion.set(false);
    QVERIFY(face.reduceMotion());
    face.resetReduceMotion();
    QVERIFY(!face.reduceMotion());
    motion.set(true);
    QVERIFY(face.reduceMotion());
    MotionPreference::setSystem(nullptr);
}

// Behind another application's window the face moves on; unmapped by a
// window manager (visible, not minimised, not exposed) it ticks and draws
// nothing; mapped again it moves on.
void TestFace::viewStopsWhileUnexposed()
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQuickWindow window;
    window.resize(64, 64);
    TalvoFace face(window.contentItem());
    face.setMode(TalvoFace::Waiting);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(face.isAnimating());
    QTRY_VERIFY(face.paintCount() > 2);
    QWindow front;
    // Being covered must not stop the face, because part of it may still be seen. Only losing
    // exposure does, as the next block shows.
    QVERIFY(talvo::test::putBehind(&window, front));
    QVERIFY(face.isAnimating());
    const int behind = face.paintCount();
    QTRY_VERIFY(face.paintCount() > behind + 2);

    talvo::test::setMapped(&window, false);
    // The window still calls itself visible and windowed, so those two properties could not tell
    // the face to stop. It has to look at exposure.
    QVERIFY(window.isVisible());
    QCOMPARE(window.visibility(), QWindow::Windowed);
    QVERIFY(!face.isAnimating());
    QTest::qWait(50); // a frame asked for before the unmapping
    int frames = 0;
    connect(
        &window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    const int paints = face.paintCount();
    QTest::qWait(300);
    // Both counts have to stay exactly the same for 300 ms. Even an occasional frame would mean
    // something still ticks for a window nobody can see.
    QCOMPARE(face.paintCount(), paints);
    QCOMPARE(frames, 0);

    talvo::test::setMapped(&window, true);
    QVERIFY(face.isAnimating());
    QTRY_VERIFY(face.paintCount() > paints + 2);
    // Hidden, the same.
    window.hide();
    QVERIFY(!face.isAnimating());
    // The probe is static and so shared by the process. Clearing it keeps it from affecting the
    // tests that follow.
    FrameTimer::setExposureProbe(nullptr);
    MotionPreference::setSystem(nullptr);
}

void TestFace::fromQml()
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQuickView view;
    // The snippet uses a theme colour and the mode enum as well as the item, so it loads only if
    // the module registers all three.
    QVERIFY(talvo::test::loadQml(
        view, "Rectangle { width: 80; height: 80; color: 'white'\n"
              "  TalvoFace { objectName: 'face'; anchors.centerIn: parent; size: 48; color: Theme.inverseFill;"
              " mode: TalvoFace.Waiting } }"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *face = qobject_cast<TalvoFace *>(talvo::test::findItem(view.rootObject(), QStringLiteral("face")));
    QVERIFY(face);
    QCOMPARE(face->width(), 48.0);
    QVERIFY(face->isAnimating());
    // The mode was set while the QML object was being created, before any window was shown. The
    // wait must still reach the clock once it starts.
    QVERIFY(face->clock()->ringStart().has_value()); // waiting from the start
    MotionPreference::setSystem(nullptr);
}

void TestFace::desktopSetting_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected"); // -1 absent, 0 animations on, 1 reduced
    QTest::newRow("nothing") << QString() << QByteArray() << -1;
    // The expected value is turned round: animations switched off in the file means reduced
    // motion, 1. Both "false" and "0" count as off.
    QTest::newRow("gtk4 off") << "gtk-4.0/settings.ini" << QByteArray("[Settings]\ngtk-enable-animations=false\n") << 1;
    QTest::newRow("gtk3 zero") << "gtk-3.0/settings.ini" << QByteArray("[Settings]\ngtk-enable-animations=0\n") << 1;
    QTest::newRow("gtk3 on") << "gtk-3.0/settings.ini" << QByteArray("[Settings]\ngtk-enable-animations=true\n") << 0;
    // A file without the key is the same as no file. It must not be taken to mean that animations
    // are on.
    QTest::newRow("gtk without the key") << "gtk-3.0/settings.ini" << QByteArray("[Settings]\ngtk-theme-name=Adwaita\n")
                                         << -1;
    QTest::newRow("kde instant") << "kdeglobals" << QByteArray("[KDE]\nAnimationDurationFactor=0\n") << 1;
    // Only a factor of zero means reduced motion. Slower or faster animations are still
    // animations.
    QTest::newRow("kde slow") << "kdeglobals" << QByteArray("[KDE]\nAnimationDurationFactor=0.5\n") << 0;
}

void TestFace::desktopSetting()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    QTemporaryDir dir;
    if (!file.isEmpty()) {
        const QString path = dir.path() + QLatin1Char('/') + file;
        // QFile creates the file but not its folder, which the gtk rows need.
        QDir().mkpath(QFileInfo(path).path());
        // The file object ends with this block, which flushes and closes it before the settings
        // are read below.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const std::optional<bool> read = MotionPreference::readConfigFiles(dir.path());
    // Folds the optional into one number, so that "no setting" and "animations on" remain
    // different results.
    QCOMPARE(read.has_value() ? int(*read) : -1, expected);
}

// The desktop preference reads the settings portal once and then follows its
// SettingChanged signal, for the standard key and GNOME's and KDE's own.
void TestFace::desktopPreferenceFollowsPortal()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus");
    // The fake portal lives on a bus of this test's own.
    talvo::test::PrivateBus privateBus;
    QVERIFY(!privateBus.address().isEmpty());
    QDBusConnection bus = QDBusConnection::connectToBus(privateBus.address(), QStringLiteral("private"));
    QVERIFY(bus.isConnected());
    auto closeBus = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("private")); });
    // Needed by both sides: the fake portal sends this type and the preference reads it.
    qDBusRegisterMetaType<PortalValues>();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString iface = QStringLiteral("org.freedesktop.portal.Settings");
    // The preference waits for the portal's reply while it is being constructed. A portal on the
    // same thread could never answer that call, so it needs a thread with its own event loop.
    QThread thread;
    auto *portal = new FakeSettingsPortal;
    portal->values[QStringLiteral("org.gnome.desktop.interface")] = {
        {QStringLiteral("enable-animations"), false}, {QStringLiteral("gtk-theme"), QStringLiteral("Adwaita")}};
    portal->moveToThread(&thread);
    thread.start();
    bool registered = false;
    // Connects and registers on the portal's thread, so that calls are handled there. The blocking
    // call makes sure the service exists, and that the result is written, before the test goes on.
    QMetaObject::invokeMethod(
        portal,
        [&] {
            QDBusConnection own = QDBusConnection::connectToBus(privateBus.address(), QStringLiteral("portal"));
            registered =
                own.registerObject(path, portal, QDBusConnection::ExportAllSlots) && own.registerService(service);
        },
        Qt::BlockingQueuedConnection);
    // Scope guards run in reverse order, so the portal goes before the other connection closes. It
    // is deleted on its own thread, which must still be running for the blocking call, so quit()
    // comes afterwards.
    auto cleanup = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            portal,
            [&] {
                QDBusConnection own(QStringLiteral("portal"));
                own.unregisterService(service);
                own.unregisterObject(path);
                delete portal;
            },
            Qt::BlockingQueuedConnection);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        thread.quit();
        thread.wait();
    });
    QVERIFY(registered);
    // The desktop's own bus, which every test of the run shares, hears
    // nothing of this portal.
    QTemporaryDir noFiles;
    // Made before any signal is sent, so that it would notice a change that reached the wrong bus.
    // The last two checks show that it heard none.
    DesktopMotionPreference onDesktop(QDBusConnection::sessionBus(), noFiles.path());
    QSignalSpy desktopChanged(&onDesktop, &MotionPreference::changed);
    QDBusConnection own(QStringLiteral("portal"));
    auto change = [&](const QString &group, const QString &key, const QVariant &value) {
        // Sent over the portal's own connection, so the signal comes from the owner of the service
        // name. The value is wrapped in a QDBusVariant because the signal carries it as a variant,
        // whatever its type.
        QDBusMessage signal = QDBusMessage::createSignal(path, iface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(own.send(signal));
    };

    // Files that say the opposite count only where the portal says nothing.
    QTemporaryDir config;
    QDir().mkpath(config.path() + QStringLiteral("/gtk-3.0"));
    QFile ini(config.path() + QStringLiteral("/gtk-3.0/settings.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\ngtk-enable-animations=true\n");
    ini.close();
    DesktopMotionPreference preference(bus, config.path());
    // The constructor has already read the portal when it returns, so the answer is there without
    // running the event loop.
    QCOMPARE(portal->reads, 1);
    QVERIFY(preference.reduceMotion()); // GNOME's animations are off
    QSignalSpy changed(&preference, &MotionPreference::changed);

    change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(!preference.reduceMotion());
    // Other settings change nothing.
    change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme"), QStringLiteral("HighContrast"));
    change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
    change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), 1u);
    // D-Bus keeps the order of messages from one sender. When this third signal has arrived, the
    // two before it have too, so a count of exactly 2 shows that they changed nothing.
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(preference.reduceMotion());
    change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), 0u);
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(!preference.reduceMotion());
    // KDE's factor arrives as text, not as a number. Zero reduces motion even though the other two
    // keys allow animation at this point.
    change(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), QStringLiteral("0"));
    QTRY_COMPARE(changed.count(), 4);
    QVERIFY(preference.reduceMotion());
    change(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), QStringLiteral("0.5"));
    QTRY_COMPARE(changed.count(), 5);
    QVERIFY(!preference.reduceMotion());
    // A face made on it follows it.
    MotionPreference::setSystem(&preference);
    TalvoFace face;
    QVERIFY(!face.reduceMotion());
    change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    QTRY_VERIFY(face.reduceMotion());
    MotionPreference::setSystem(nullptr);

    // Without a portal the files decide.
    DesktopMotionPreference noPortal(QDBusConnection(QStringLiteral("none")), config.path());
    QVERIFY(!noPortal.reduceMotion());

    QVERIFY(!onDesktop.reduceMotion());
    QCOMPARE(desktopChanged.count(), 0);
}

void TestFace::screenshots()
{
    // Moments of one wait: looking, entry, disc, opening ring, steady, exit.
    struct Moment {
        const char *name;
        double at;
    };
    // The ring starts at 1.2 and waiting ends at 4.0, so 1.65 is 0.45 s into the entry (the full
    // disc), 4.3 is 0.3 s into the exit, and 5.2 comes after the exit's end at 5.1.
    const Moment moments[] = {{"looking", 0.5}, {"squint", 1.0}, {"entry", 1.4},     {"disc", 1.65}, {"thinning", 1.85},
                              {"ring", 2.6},    {"exit", 4.3},   {"exit-late", 4.9}, {"back", 5.2}};
    FaceClock clock(0);
    clock.waitingChanged(true, 0);
    clock.frame(FaceMode::Waiting, false, 0.4);
    bool switched = false;
    // One cell of 100 pixels for each of the nine moments, holding a 96 pixel face with a margin
    // of 2. The 9 has to follow the length of the list.
    QImage strip(9 * 100, 100, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter p(&strip);
    int i = 0;
    for (const Moment &m : moments) {
        // The flip is passed on just before the first moment past 4.0, so the clock gets its calls
        // in order of time, as it would from a view.
        if (!switched && m.at >= 4.0) {
            clock.waitingChanged(false, 4.0);
            switched = true;
        }
        const FaceFrame f = clock.frame(switched ? FaceMode::Looking : FaceMode::Waiting, false, m.at);
        const QImage img = drawFrame(f, 96);
        p.drawImage(i * 100 + 2, 2, img);
        ++i;
    }
    // The painter has to finish with the image before it is saved.
    p.end();
    QVERIFY(strip.save(talvo::test::outputDir() + QStringLiteral("/face-moments.png")));

    // The item itself, drawn by the scene graph at 32 and 96 points.
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(160, 110);
    ManualFaceTime time;
    TalvoFace small(window.contentItem());
    small.setTimeSource(&time);
    // Sets the value on the item itself, so the pictures do not depend on the desktop the test
    // runs on.
    small.setReduceMotion(false);
    small.setSize(32);
    small.setPosition({8, 8});
    TalvoFace big(window.contentItem());
    big.setTimeSource(&time);
    big.setReduceMotion(false);
    big.setSize(96);
    big.setColor(QColor(0x1d, 0x1d, 0x1f));
    big.setPosition({56, 8});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage grabbed = window.grabWindow();
    QVERIFY(grabbed.save(talvo::test::outputDir() + QStringLiteral("/face-item.png")));
    // The body is drawn in the face colour, the eye is a hole.
    const double s = 96.0 / 24;
    // The face lives in a 24 unit square, so at 96 pixels one unit is 4 pixels. The body point
    // (10, 15) becomes (56 + 40, 8 + 60) = (96, 68), which assumes one image pixel per window
    // unit.
    const QColor body = grabbed.pixelColor(int(56 + 10 * s), int(8 + 15 * s));
    const QColor eye = grabbed.pixelColor(int(56 + 12.88 * s), int(8 + 10.07 * s));
    QVERIFY2(body.lightness() < 60, qPrintable(body.name()));
    QVERIFY2(eye.lightness() > 200, qPrintable(eye.name()));

    // The same items waiting, 2.5 s on: both show the spinning ring.
    small.setMode(TalvoFace::Waiting);
    big.setMode(TalvoFace::Waiting);
    // The ring is due after 1.2 s, so it has been up for 1.3 s here: past its entry, thin and with
    // its gap fully open.
    time.advance(2.5);
    small.refresh();
    big.refresh();
    QVERIFY(big.isShowingRing());
    // The grab below should show the new frame, so this waits until the item has painted again.
    QTRY_VERIFY(big.paintCount() > 1);
    const QImage ring = window.grabWindow();
    QVERIFY(ring.save(talvo::test::outputDir() + QStringLiteral("/face-item-ring.png")));
    // The ring's centre is empty, its stroke at radius 5.8 is drawn.
    QVERIFY(ring.pixelColor(int(56 + 12 * s), int(8 + 12 * s)).lightness() > 200);
}

QTEST_MAIN(TestFace)
#include "tst_face.moc"
