#include "faceview.h"

#include <QPainter>
#include <QQuickWindow>
#include <chrono>

namespace talvo {

namespace {

class SystemTime : public FaceTimeSource {
public:
    double now() const override
    {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

FaceTimeSource *FaceTimeSource::system()
{
    static SystemTime time;
    return &time;
}

TalvoFace::TalvoFace(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
    m_ticker = new FrameTimer(this);
    connect(m_ticker, &FrameTimer::tick, this, &TalvoFace::onTick);
    // Shown, hidden, minimised, mapped or unmapped: the face may start or stop.
    connect(m_ticker, &FrameTimer::windowShowsChanged, this, &TalvoFace::refresh);
    // Whether the ticker runs is what `animating` says.
    connect(m_ticker, &FrameTimer::tickingChanged, this, &TalvoFace::followTicker);
    followMotionPreference();
    // Built with a parent: the scene change happened before this class took part.
    if (window())
        watchWindow(window());
}

TalvoFace::~TalvoFace()
{
    m_ticker->stop();
}

void TalvoFace::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
    if (m_clock) {
        const bool waiting = m_mode == Waiting;
        if (waiting != m_lastWaiting) {
            m_lastWaiting = waiting;
            m_clock->waitingChanged(waiting, now());
        }
    }
    refresh();
}

void TalvoFace::setSize(qreal size)
{
    if (qFuzzyCompare(m_size, size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
    refresh();
}

void TalvoFace::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void TalvoFace::setReduceMotion(bool reduce)
{
    m_reduceMotionSet = true;
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    refresh();
}

void TalvoFace::resetReduceMotion()
{
    m_reduceMotionSet = false;
    followMotionPreference();
}

void TalvoFace::followMotionPreference()
{
    MotionPreference *preference = MotionPreference::system();
    if (m_motion != preference) {
        if (m_motion)
            disconnect(m_motion, nullptr, this, nullptr);
        m_motion = preference;
        connect(preference, &MotionPreference::changed, this, [this] {
            if (!m_reduceMotionSet && m_motion && m_reduceMotion != m_motion->reduceMotion()) {
                m_reduceMotion = m_motion->reduceMotion();
                emit reduceMotionChanged();
                refresh();
            }
        });
    }
    if (m_reduceMotion != preference->reduceMotion()) {
        m_reduceMotion = preference->reduceMotion();
        emit reduceMotionChanged();
        refresh();
    }
}

void TalvoFace::setTimeSource(FaceTimeSource *source)
{
    m_time = source;
    refresh();
}

double TalvoFace::now() const
{
    return (m_time ? m_time : FaceTimeSource::system())->now();
}

void TalvoFace::ensureClock()
{
    // The clock starts when the face is first shown and lives as long as the item.
    if (m_clock)
        return;
    const double t = now();
    m_clock = std::make_unique<FaceClock>(t);
    m_lastWaiting = m_mode == Waiting;
    if (m_lastWaiting)
        m_clock->waitingChanged(true, t);
}

bool TalvoFace::isOnScreen() const
{
    // A window that can be seen (shown, not minimised, exposed), and the face
    // itself visible.
    return FrameTimer::windowShows(window()) && isVisible() && m_size > 0;
}

FaceFrame TalvoFace::currentFrame()
{
    const double t = now();
    if (!m_clock) {
        FaceClock idle(t);
        return idle.frame(static_cast<FaceMode>(m_mode), m_reduceMotion, t);
    }
    return m_clock->frame(static_cast<FaceMode>(m_mode), m_reduceMotion, t);
}

void TalvoFace::paint(QPainter *painter)
{
    // Runs with the GUI thread blocked (possibly on the render thread): it
    // only draws the frame prepared by refresh().
    ++m_paintCount;
    const double side = m_size;
    painter->save();
    painter->translate((width() - side) / 2, (height() - side) / 2);
    FaceClock::paint(*painter, m_lastFrame, side, m_color);
    painter->restore();
}

void TalvoFace::refresh()
{
    if (isOnScreen())
        ensureClock();
    m_lastFrame = currentFrame();
    update();
    // A ring that ended, or a still face, stops the ticking.
    updateAnimation();
}

void TalvoFace::onTick()
{
    refresh();
}

void TalvoFace::updateAnimation()
{
    m_ticker->setWindow(window());
    m_ticker->setRunning(isOnScreen() && m_clock &&
                         m_clock->isMoving(static_cast<FaceMode>(m_mode), m_reduceMotion, now()));
    followTicker();
}

void TalvoFace::followTicker()
{
    const bool run = m_ticker->isTicking();
    if (m_animating != run) {
        m_animating = run;
        emit animatingChanged();
    }
}

void TalvoFace::watchWindow(QQuickWindow *window)
{
    // The frame timer watches the window and says when it is seen or not.
    m_ticker->setWindow(window);
}

void TalvoFace::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        watchWindow(value.window);
        refresh();
    } else if (change == ItemVisibleHasChanged) {
        refresh();
    }
}

void TalvoFace::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    refresh();
}

} // namespace talvo
