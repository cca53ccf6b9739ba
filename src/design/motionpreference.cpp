/*
 * Works out whether to reduce motion from two sources: the freedesktop settings portal over D-Bus,
 * and the GTK and KDE settings files. The constructor reads the files, subscribes to the portal's
 * change signal, makes one bounded ReadAll call and then decides. Portal values from that call and
 * from later signals both go through take, which stores them per source, and decide turns the
 * stored values into one answer. The files are read once, so only the portal can change the answer
 * later.
 */
#include "motionpreference.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace talvo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
// These three groups are both requested in readPortal and compared in take, so a further setting
// has to be added in both places.
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");

MotionPreference *g_motionOverride = nullptr;

// A portal value arrives wrapped in one or two variants.
QVariant unwrap(QVariant v)
{
    // The loop stops as soon as the value is plain, so a caller that has already removed one layer
    // can pass its value too.
    for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    return v;
}

} // namespace

void ManualMotionPreference::set(bool reduce)
{
    if (m_reduce == reduce)
        return;
    // The value is stored before the signal goes out, so a slot that calls reduceMotion sees the
    // new answer.
    m_reduce = reduce;
    emit changed();
}

std::optional<bool> MotionPreference::readConfigFiles(const QString &config)
{
    // The first file that holds the key decides, GTK 4 before GTK 3. A file without the key passes
    // the question on, but a value such as "1" returns false here and kdeglobals is not looked at.
    for (const char *dir : {"gtk-4.0", "gtk-3.0"}) {
        const QString file = config + QLatin1Char('/') + QLatin1String(dir) + QStringLiteral("/settings.ini");
        if (!QFile::exists(file))
            continue;
        QSettings ini(file, QSettings::IniFormat);
        const QVariant v = ini.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (v.isValid()) {
            const QString text = v.toString().trimmed().toLower();
            // The key says whether animations are on, so the result is inverted: "False" or "0"
            // gives true, meaning reduce.
            return text == QLatin1String("false") || text == QLatin1String("0");
        }
    }
    const QString kde = config + QStringLiteral("/kdeglobals");
    if (QFile::exists(kde)) {
        QSettings ini(kde, QSettings::IniFormat);
        bool ok = false;
        // A missing or non-numeric factor leaves ok false and ends in no answer. A factor of 0
        // gives true, while 0.5 only shortens animations and gives false.
        const double factor = ini.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        if (ok)
            return factor == 0;
    }
    return std::nullopt;
}

MotionPreference *MotionPreference::system()
{
    // Checked before the static below, so while a replacement is set from the start no desktop
    // preference is built and no portal is called.
    if (g_motionOverride)
        return g_motionOverride;
    // Lives as long as the process.
    static auto *desktop = new DesktopMotionPreference(
        QDBusConnection::sessionBus(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return desktop;
}

void MotionPreference::setSystem(MotionPreference *preference)
{
    // Only the pointer is kept: the caller owns the object and must keep it alive until another
    // one or null is set.
    g_motionOverride = preference;
}

DesktopMotionPreference::DesktopMotionPreference(const QDBusConnection &bus, const QString &configDir, QObject *parent)
    : MotionPreference(parent),
      m_bus(bus),
      m_files(readConfigFiles(configDir))
{
    // The subscription comes before the first read, so a change made between the two still arrives
    // as a signal.
    if (m_bus.isConnected()) {
        // The whole message: a slot with typed arguments is refused until
        // something in the process has registered QDBusVariant's type.
        m_bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"),
                      QStringLiteral("ssv"), this, SLOT(settingChanged(QDBusMessage)));
        readPortal();
    }
    decide();
}

void DesktopMotionPreference::readPortal()
{
    // One short, bounded call: the first face must not wait on a portal that
    // hangs. Without an answer the files decide until the portal says more.
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("ReadAll"));
    call << QStringList{appearanceGroup, gnomeGroup, kdeGroup};
    // Blocks for at most 250 ms. An error or a timeout comes back as a message of another type,
    // and the return below then leaves the three portal values empty.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 250);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().first().canConvert<QDBusArgument>())
        return;
    // a{sa{sv}}: group -> key -> value.
    const auto all = reply.arguments().first().value<QDBusArgument>();
    if (all.currentType() != QDBusArgument::MapType)
        return;
    all.beginMap();
    while (!all.atEnd()) {
        QString group;
        all.beginMapEntry();
        all >> group;
        if (all.currentType() == QDBusArgument::MapType) {
            all.beginMap();
            // Every begin needs its matching end, innermost first, or the position in the argument
            // is wrong for the next entry.
            while (!all.atEnd()) {
                QString key;
                QDBusVariant value;
                all.beginMapEntry();
                all >> key >> value;
                all.endMapEntry();
                take(group, key, value.variant());
            }
            all.endMap();
        }
        all.endMapEntry();
    }
    all.endMap();
}

bool DesktopMotionPreference::take(const QString &group, const QString &key, const QVariant &wrapped)
{
    const QVariant v = unwrap(wrapped);
    bool ok = false;
    if (group == appearanceGroup && key == QLatin1String("reduced-motion")) {
        // A level of 0, or one that is not a number, is still stored as false, so the portal
        // counts as having answered and decide no longer uses the files.
        const uint level = v.toUInt(&ok);
        // Unknown levels count as no preference.
        m_appearance = ok && level == 1;
        return true;
    }
    if (group == gnomeGroup && key == QLatin1String("enable-animations")) {
        // A value of another type leaves the previous one standing, yet the key still counts as
        // handled.
        if (v.typeId() == QMetaType::Bool)
            m_gnome = !v.toBool();
        return true;
    }
    if (group == kdeGroup && key == QLatin1String("AnimationDurationFactor")) {
        // kdeglobals values reach the portal as text.
        const double factor = v.toString().toDouble(&ok);
        if (ok)
            m_kde = factor == 0;
        return true;
    }
    return false;
}

void DesktopMotionPreference::settingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The size test guards the three at() calls. Changes to other groups or keys make take return
    // false and cause no new decision.
    if (args.size() == 3 && take(args.at(0).toString(), args.at(1).toString(), args.at(2)))
        decide();
}

void DesktopMotionPreference::decide()
{
    bool reduce = false;
    // One portal value is enough to set the files aside, even if it is false. With m_appearance
    // false and m_gnome true the result is true; with only m_kde false it is false, whatever
    // m_files says.
    if (m_appearance || m_gnome || m_kde)
        reduce = m_appearance.value_or(false) || m_gnome.value_or(false) || m_kde.value_or(false);
    else
        reduce = m_files.value_or(false);
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    emit changed();
}

} // namespace talvo
