#pragma once

#include "faceclock.h"
#include "frametimer.h"
#include "motionpreference.h"

#include <QAbstractAnimation>
#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace talvo {

// Where the face reads the time, in seconds since 1970-01-01 UTC. Tests
// install a clock they move by hand.
class FaceTimeSource {
public:
    virtual ~FaceTimeSource() = default;
    virtual double now() const = 0;
    static FaceTimeSource *system();
};

class ManualFaceTime : public FaceTimeSource {
public:
    explicit ManualFaceTime(double start = 1.8e9) : m_now(start) {}
    double now() const override { return m_now; }
    void set(double seconds) { m_now = seconds; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now;
};

// The assistant's face: still, looking (idle animation) or waiting (after a
// delay the face turns into a spinning dashed ring). It redraws once a
// display refresh (FrameTimer) only while it moves and is on screen, whether
// its window has the keyboard or not; hidden, minimised, unexposed or without
// a window it has no running timer at all. It follows the desktop's reduce-motion choice as it
// changes, unless `reduceMotion` is set (resetting it follows the desktop
// again).
class TalvoFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(qreal size READ faceSize WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(
        bool reduceMotion READ reduceMotion WRITE setReduceMotion RESET resetReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)

public:
    enum Mode { Still, Looking, Waiting };
    Q_ENUM(Mode)

    explicit TalvoFace(QQuickItem *parent = nullptr);
    ~TalvoFace() override;

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    qreal faceSize() const { return m_size; }
    void setSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    void resetReduceMotion();
    bool isAnimating() const { return m_animating; }
    bool isShowingRing() const { return m_lastFrame.kind == FaceFrame::Kind::Ring; }

    // Tests: the clock this face reads (not owned; must outlive the face).
    void setTimeSource(FaceTimeSource *source);
    const FaceClock *clock() const { return m_clock.get(); }
    FaceFrame lastFrame() const { return m_lastFrame; }
    // Number of frames painted so far.
    int paintCount() const { return m_paintCount; }
    // Prepares the frame for the current time and schedules a redraw (the
    // frame timer calls it once a display refresh).
    void refresh();

    void paint(QPainter *painter) override;

signals:
    void modeChanged();
    void sizeChanged();
    void colorChanged();
    void reduceMotionChanged();
    void animatingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void componentComplete() override;

private:
    double now() const;
    FaceFrame currentFrame();
    bool isOnScreen() const;
    void ensureClock();
    void updateAnimation();
    void followTicker();
    void onTick();
    void watchWindow(QQuickWindow *window);
    void followMotionPreference();

    Mode m_mode = Looking;
    qreal m_size = 32;
    QColor m_color = Qt::black;
    bool m_reduceMotion = false;
    bool m_reduceMotionSet = false; // set by hand: the desktop's choice is not followed
    QPointer<MotionPreference> m_motion;
    bool m_animating = false;
    bool m_lastWaiting = false;
    int m_paintCount = 0;
    FaceTimeSource *m_time = nullptr;
    std::unique_ptr<FaceClock> m_clock;
    FaceFrame m_lastFrame;
    FrameTimer *m_ticker = nullptr;
};

} // namespace talvo
