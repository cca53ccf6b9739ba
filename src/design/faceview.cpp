#include "faceview.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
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

// GNOME's switch through the freedesktop settings portal (a short, bounded
// call made once); nothing when there is no portal.
std::optional<bool> readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant v = reply.arguments().first();
    // The value comes wrapped in one or two variants.
    for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return !v.toBool();
}

class DesktopMotionPreference : public MotionPreference {
public:
    DesktopMotionPreference()
    {
        std::optional<bool> reduce = readPortal();
        if (!reduce)
            reduce = readConfigFiles(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        m_reduce = reduce.value_or(false);
    }
    bool reduceMotion() const override { return m_reduce; }

private:
    bool m_reduce = false;
};

MotionPreference *g_motionOverride = nullptr;

} // namespace

FaceTimeSource *FaceTimeSource::system()
{
    static SystemTime time;
    return &time;
}

std::optional<bool> MotionPreference::readConfigFiles(const QString &config)
{
    for (const char *dir : {"gtk-4.0", "gtk-3.0"}) {
        const QString file = config + QLatin1Char('/') + QLatin1String(dir) + QStringLiteral("/settings.ini");
        if (!QFile::exists(file))
            continue;
        QSettings ini(file, QSettings::IniFormat);
        const QVariant v = ini.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (v.isValid()) {
            const QString text = v.toString().trimmed().toLower();
            return text == QLatin1String("false") || text == QLatin1String("0");
        }
    }
    const QString kde = config + QStringLiteral("/kdeglobals");
    if (QFile::exists(kde)) {
        QSettings ini(kde, QSettings::IniFormat);
        bool ok = false;
        const double factor = ini.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        if (ok)
            return factor == 0;
    }
    return std::nullopt;
}

MotionPreference *MotionPreference::system()
{
    if (g_motionOverride)
        return g_motionOverride;
    static DesktopMotionPreference desktop;
    return &desktop;
}

void MotionPreference::setSystem(MotionPreference *preference)
{
    g_motionOverride = preference;
}

TalvoFace::TalvoFace(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    m_reduceMotion = MotionPreference::system()->reduceMotion();
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
    m_ticker = new FrameTimer(this);
    connect(m_ticker, &FrameTimer::tick, this, &TalvoFace::onTick);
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
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    refresh();
}

void TalvoFace::resetReduceMotion()
{
    setReduceMotion(MotionPreference::system()->reduceMotion());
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
    // A shown, not minimised window, and the face itself visible.
    const QQuickWindow *w = window();
    return w && w->isVisible() && w->visibility() != QWindow::Minimized && isVisible() && m_size > 0;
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
    const bool run = isOnScreen() && m_clock && m_clock->isMoving(static_cast<FaceMode>(m_mode), m_reduceMotion, now());
    if (run && !m_ticker->isRunning())
        m_ticker->start(window());
    else if (!run)
        m_ticker->stop();
    if (m_animating != run) {
        m_animating = run;
        emit animatingChanged();
    }
}

void TalvoFace::watchWindow(QQuickWindow *window)
{
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        connect(m_window, &QWindow::visibleChanged, this, [this] { refresh(); });
        connect(m_window, &QWindow::visibilityChanged, this, [this] { refresh(); });
    }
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
