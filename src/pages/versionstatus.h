#pragma once

#include "appconfig.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The version line's texts: the build's version, and what the line shows for
// the update controller's state.
//
// The update controller is read as a plain object with:
//   state          string: "idle", "checking", "upToDate", "downloading",
//                  "ready", "failed" or "unavailable"
//   readyVersion   string: the version of the downloaded update (with "ready")
//   canInstallNow  bool: an install action is held
//   downloadProgress  number: the fetched share (0 to 1) while downloading, -1 unknown
//   unavailableReason string: "development" or "installation" with "unavailable"
//   checkForUpdates(), installNow()
class VersionStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY statusChanged)
    Q_PROPERTY(QString readyVersion READ readyVersion WRITE setReadyVersion NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY statusChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason WRITE setUnavailableReason NOTIFY statusChanged)
    // "Talvo for Linux 2.3 (41)" for this build.
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // The status shown after the dot; empty for a state the line does not know.
    Q_PROPERTY(QString text READ text NOTIFY statusChanged)
    // What a click on the status does: "check", "install" or "" (plain text).
    Q_PROPERTY(QString action READ action NOTIFY statusChanged)
    Q_PROPERTY(bool isLink READ isLink NOTIFY statusChanged)

public:
    explicit VersionStatus(QObject *parent = nullptr);

    QString state() const { return m_state; }
    void setState(const QString &state);
    QString readyVersion() const { return m_readyVersion; }
    void setReadyVersion(const QString &version);
    double progress() const { return m_progress; }
    void setProgress(double progress);
    QString unavailableReason() const { return m_unavailableReason; }
    void setUnavailableReason(const QString &reason);

    QString versionText() const { return appVersionString(AppConfig::current()); }
    QString text() const { return statusText(m_state, m_readyVersion, m_progress, m_unavailableReason); }
    QString action() const { return statusAction(m_state); }
    bool isLink() const { return !action().isEmpty(); }

    // "Talvo for Linux <version> (<build number>)"; a missing piece
    // stays empty between the fixed ones.
    static QString appVersionString(const AppConfig &config);
    // A click on the status: "check" asks `updater` for a check, "install"
    // runs its install action when it holds one; plain texts do nothing.
    Q_INVOKABLE void activate(QObject *updater) const;
    // `progress` (0 to 1, -1 unknown) is shown while downloading;
    // `unavailableReason` words the unavailable state.
    static QString statusText(const QString &state, const QString &readyVersion, double progress = -1,
                              const QString &unavailableReason = {});
    static QString statusAction(const QString &state);

signals:
    void statusChanged();

private:
    QString m_state;
    QString m_readyVersion;
    double m_progress = -1;
    QString m_unavailableReason;
};

} // namespace talvo
