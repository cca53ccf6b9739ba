#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "settingsrecords.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

// The settings page's model: the last settings snapshot that loaded. Made
// once per signed-in shell with the session's API client. Loads are neither
// serialised nor merged: each writes its own snapshot when its reply has
// decoded, so the one that finishes last wins. Every write notifies, also
// when the new snapshot holds the same data, since snapshots are not
// compared. Main thread only.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SettingsModel is made by the shell")

public:
    explicit SettingsModel(APIClient *api, QObject *parent = nullptr);

    APIClient *api() const { return m_api; }
    const std::optional<SettingsSnapshot> &snapshot() const { return m_snapshot; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }

    // GET /api/v1/settings. Never fails: every failure (a request that cannot
    // be formed, transport, `cancel`, a status outside 2xx, 401 included, a
    // body that does not decode) leaves the snapshot as it was.
    QCoro::Task<> load(CancelToken cancel = {});
    // For views and the shell: starts a load and returns.
    Q_INVOKABLE void reload();

signals:
    void snapshotChanged();

private:
    QPointer<APIClient> m_api;
    std::optional<SettingsSnapshot> m_snapshot;
};

} // namespace talvo
