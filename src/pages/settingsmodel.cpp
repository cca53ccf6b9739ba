/*
 * Fetches the settings snapshot in a coroutine and announces it once the reply has decoded.
 */
#include "settingsmodel.h"

#include <exception>

namespace talvo {

SettingsModel::SettingsModel(APIClient *api, QObject *parent) : QObject(parent), m_api(api) {}

QCoro::Task<> SettingsModel::load(CancelToken cancel)
{
    QPointer<SettingsModel> self(this);
    QPointer<APIClient> api = m_api;
    if (!api)
        co_return;
    try {
        SettingsSnapshot snapshot = co_await api->sendDecoded<SettingsSnapshot>(
            "GET", QStringLiteral("/api/v1/settings"), {}, std::nullopt, {}, cancel);
        // The model can be destroyed while the request is awaited, so its members are touched only
        // after this check.
        if (!self)
            co_return;
        m_snapshot = std::move(snapshot);
        emit snapshotChanged();
    } catch (const std::exception &) {
        // Absorbed: the snapshot on the page stays, and nothing is reported.
    }
}

void SettingsModel::reload()
{
    load();
}

} // namespace talvo
