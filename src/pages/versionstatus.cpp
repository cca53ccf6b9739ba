/*
 * Maps the update controller's state to the version line's text and to the action a click
 * performs. The setters store the controller's values and share one change signal, because text
 * and action are derived again on each read. A click works out the action from the stored state
 * and then calls the controller by method name, so this code needs no knowledge of its type.
 */
#include "versionstatus.h"

#include <QCoreApplication>

namespace talvo {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("VersionLine", text);
}

} // namespace

VersionStatus::VersionStatus(QObject *parent) : QObject(parent) {}

void VersionStatus::setState(const QString &state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit statusChanged();
}

void VersionStatus::setReadyVersion(const QString &version)
{
    if (m_readyVersion == version)
        return;
    m_readyVersion = version;
    emit statusChanged();
}

// Starts at -1, meaning unknown, and emits only when the number differs, so repeated reports cause
// no binding updates.
void VersionStatus::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit statusChanged();
}

void VersionStatus::setUnavailableReason(const QString &reason)
{
    if (m_unavailableReason == reason)
        return;
    m_unavailableReason = reason;
    emit statusChanged();
}

QString VersionStatus::appVersionString(const AppConfig &config)
{
    // Both values are filled in with one call, so a "%1" or "%2" inside the version would not be
    // taken as a placeholder.
    return tr("Talvo for Linux %1 (%2)").arg(config.version, config.buildNumber);
}

void VersionStatus::activate(QObject *updater) const
{
    if (!updater)
        return;
    const QString what = action();
    // The methods are looked up by name at run time, so they must be slots or invokable, and
    // renaming them would not cause a build error here.
    if (what == QLatin1String("check"))
        QMetaObject::invokeMethod(updater, "checkForUpdates");
    else if (what == QLatin1String("install") && updater->property("canInstallNow").toBool())
        QMetaObject::invokeMethod(updater, "installNow");
}

QString VersionStatus::statusText(const QString &state, const QString &readyVersion, double progress,
                                  const QString &unavailableReason)
{
    if (state == QLatin1String("idle"))
        return tr("Check for updates");
    if (state == QLatin1String("checking"))
        return tr("Checking for updates\u2026");
    if (state == QLatin1String("upToDate"))
        return tr("Up to date");
    if (state == QLatin1String("downloading")) {
        // The share is cut down to a whole percent: 0.5 shows 50%, 0.999 shows 99%, and 100%
        // appears only at 1. A value out of range, such as -1, gets the text without a number.
        if (progress >= 0 && progress <= 1)
            return tr("Downloading the update\u2026 %1%").arg(int(progress * 100));
        return tr("Downloading the update\u2026");
    }
    if (state == QLatin1String("failed"))
        return tr("Couldn't check. Try again");
    if (state == QLatin1String("unavailable")) {
        // A release build that cannot replace itself (installed for all
        // users, or run from elsewhere) is not a development build.
        if (unavailableReason == QLatin1String("installation"))
            return tr("Updates are off for this installation");
        return tr("Updates are off in development builds");
    }
    if (state == QLatin1String("ready"))
        return tr("Restart to update to %1").arg(readyVersion);
    // An unknown state, including the initial empty one, gives no text.
    return {};
}

QString VersionStatus::statusAction(const QString &state)
{
    // A failed check can be retried by a click. Checking, downloading and unavailable have no
    // action, so the line is not a link in those states.
    if (state == QLatin1String("idle") || state == QLatin1String("upToDate") || state == QLatin1String("failed"))
        return QStringLiteral("check");
    if (state == QLatin1String("ready"))
        return QStringLiteral("install");
    return {};
}

} // namespace talvo
