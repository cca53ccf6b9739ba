#pragma once

#include "updateengine.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// What the update engine's dialog shows. The controller (AppUpdater) makes
// it for an engine that has dialogs and the engine fills it; the window's
// UpdateDialog draws it, and its actions go back to the engine.
//   kind "available": an update, with its version and release notes, being
//        fetched (`progress`) or `ready` to install;
//   kind "upToDate": the answer to a check the user asked for;
//   kind "failed": a check the user asked for failed (`message`, one sentence);
//   kind "": nothing is shown.
class UpdatePrompt : public QObject, public UpdateEngine::Prompt {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UpdatePrompt belongs to the update engine")
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    // Fetched share of the update, 0 to 1; -1 while unknown.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // This build's version and build number, as "1.0.0 (1)".
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)

public:
    explicit UpdatePrompt(QString currentVersion = {}, QObject *parent = nullptr);

    QString kind() const override { return m_kind; }
    QString version() const override { return m_version; }
    QString notes() const { return m_notes; }
    bool ready() const override { return m_ready; }
    double progress() const { return m_progress; }
    QString message() const { return m_message; }
    QString currentVersion() const { return m_currentVersion; }

    // The engine's side.
    void showAvailable(QString version, QString notes, bool ready) override;
    // Updates an "available" prompt that is shown (nothing otherwise).
    void setReady(bool ready) override;
    void setProgress(double progress) override;
    void showUpToDate() override;
    void showFailure(QString sentence) override;
    void hide() override;

    // The dialog's buttons.
    Q_INVOKABLE void installAndRelaunch();
    Q_INVOKABLE void later();
    Q_INVOKABLE void skipThisVersion();
    // "OK", or the window closed.
    Q_INVOKABLE void dismiss();

signals:
    void changed();
    void progressChanged();
    // For the engine.
    void installRequested();
    void skipRequested(const QString &version);

private:
    void set(QString kind, QString version, QString notes, bool ready, QString message);

    QString m_kind;
    QString m_version;
    QString m_notes;
    bool m_ready = false;
    double m_progress = -1;
    QString m_message;
    QString m_currentVersion;
};

} // namespace talvo
