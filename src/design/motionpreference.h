#pragma once

// The desktop's "reduce animations" choice, followed while the app runs.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusMessage;

namespace talvo {

// Whether the user asked the desktop to reduce motion. `changed` tells of a
// new answer.
class MotionPreference : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool reduceMotion() const = 0;

    // The desktop's preference, made on first use; a test's replacement
    // while one is set.
    static MotionPreference *system();
    // Replaces the process-wide preference (tests); null restores the
    // desktop's. Views made afterwards follow the replacement.
    static void setSystem(MotionPreference *preference);

    // The settings files under `configDir` (an XDG config folder): true when
    // they turn animations off, absent when they say nothing.
    static std::optional<bool> readConfigFiles(const QString &configDir);

signals:
    void changed();
};

// A preference a test sets by hand.
class ManualMotionPreference : public MotionPreference {
    Q_OBJECT
public:
    explicit ManualMotionPreference(bool reduce, QObject *parent = nullptr) : MotionPreference(parent), m_reduce(reduce)
    {
    }
    bool reduceMotion() const override { return m_reduce; }
    void set(bool reduce);

private:
    bool m_reduce;
};

// The desktop's preference through the freedesktop settings portal: the
// standard org.freedesktop.appearance reduced-motion, GNOME's
// enable-animations and KDE's AnimationDurationFactor, whichever the portal
// knows (any of them asking for less motion reduces it), kept up to date
// from the portal's SettingChanged signal. Where no portal answers, or it
// knows none of them, the settings files under `configDir` decide, read
// once.
class DesktopMotionPreference : public MotionPreference {
    Q_OBJECT
public:
    DesktopMotionPreference(const QDBusConnection &bus, const QString &configDir, QObject *parent = nullptr);
    bool reduceMotion() const override { return m_reduce; }

private slots:
    // SettingChanged(s group, s key, v value).
    void settingChanged(const QDBusMessage &message);

private:
    void readPortal();
    // Takes one portal setting; false when it is not one of ours.
    bool take(const QString &group, const QString &key, const QVariant &value);
    void decide();

    QDBusConnection m_bus;
    std::optional<bool> m_files;
    std::optional<bool> m_appearance; // reduced-motion: 1 reduces
    std::optional<bool> m_gnome; // enable-animations: false reduces
    std::optional<bool> m_kde; // AnimationDurationFactor: 0 reduces
    bool m_reduce = false;
};

} // namespace talvo
