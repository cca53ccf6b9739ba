/*
 * Keeps what the update dialog shows as one kind with its fields, and changes them together in
 * set(), so a real change gives a single changed() and a repeated call gives none. Progress has
 * its own signal, so the steps of a download do not announce the other fields again. Installing
 * and skipping are passed on as signals only while an "available" prompt is shown.
 */
#include "updateprompt.h"

namespace talvo {

UpdatePrompt::UpdatePrompt(QString currentVersion, QObject *parent)
    : QObject(parent),
      m_currentVersion(std::move(currentVersion))
{
}

void UpdatePrompt::set(QString kind, QString version, QString notes, bool ready, QString message)
{
    if (m_kind == kind && m_version == version && m_notes == notes && m_ready == ready && m_message == message)
        return;
    m_kind = std::move(kind);
    m_version = std::move(version);
    m_notes = std::move(notes);
    m_ready = ready;
    m_message = std::move(message);
    emit changed();
}

void UpdatePrompt::showAvailable(QString version, QString notes, bool ready)
{
    // Another version starts with fresh progress; the same one shown again keeps what was fetched
    // so far.
    if (m_kind != QLatin1String("available") || m_version != version)
        setProgress(ready ? 1 : -1);
    set(QStringLiteral("available"), std::move(version), std::move(notes), ready, {});
}

void UpdatePrompt::setReady(bool ready)
{
    if (m_kind != QLatin1String("available"))
        return;
    if (ready)
        setProgress(1);
    set(m_kind, m_version, m_notes, ready, {});
}

void UpdatePrompt::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void UpdatePrompt::showUpToDate()
{
    set(QStringLiteral("upToDate"), {}, {}, false, {});
}

void UpdatePrompt::showFailure(QString sentence)
{
    set(QStringLiteral("failed"), {}, {}, false, std::move(sentence));
}

void UpdatePrompt::hide()
{
    set({}, {}, {}, false, {});
}

void UpdatePrompt::installAndRelaunch()
{
    if (m_kind != QLatin1String("available") || !m_ready)
        return;
    emit installRequested();
}

void UpdatePrompt::later()
{
    hide();
}

void UpdatePrompt::skipThisVersion()
{
    if (m_kind != QLatin1String("available"))
        return;
    // Copied first: hide() empties m_version before the signal goes out.
    const QString version = m_version;
    hide();
    emit skipRequested(version);
}

void UpdatePrompt::dismiss()
{
    hide();
}

} // namespace talvo
