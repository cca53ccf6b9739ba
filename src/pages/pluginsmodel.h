#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "pluginsrecords.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

// The plugins catalogue of one signed-in session: the Google services and the
// catalogue plugins as one ordered list, each marked connected and popular or
// not. `items` is absent until the first successful load and from then on
// replaced only by a later success; `error` is the description of the latest
// failed load, cleared by a success. Loads are not serialised: each applies
// its own outcome when it ends, so the last to finish wins. Main thread only.
class PluginsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PluginsModel is made by the shell")
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    // "" while there is no error.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    using Snapshot = PluginsSnapshot;

    explicit PluginsModel(APIClient *api, QObject *parent = nullptr);
    ~PluginsModel() override;

    APIClient *api() const { return m_api; }
    const std::optional<QList<PluginItem>> &items() const { return m_items; }
    const std::optional<QString> &error() const { return m_error; }

    static constexpr const char *path = "/api/v1/agent/customize";

    // Fetches the catalogue; never throws. A cancelled `cancel` aborts the
    // request, which counts as a failed load.
    QCoro::Task<> load(CancelToken cancel = {});

    // The Google services in reply order, then the catalogue entries in reply
    // order; neither sorted nor cleared of duplicates.
    static QList<PluginItem> makeItems(const Snapshot &snapshot);
    static PluginItem makeGoogleItem(const Snapshot::Google &google);

    bool hasItems() const { return m_items.has_value(); }
    bool hasError() const { return m_error.has_value(); }
    QString errorText() const { return m_error.value_or(QString()); }

signals:
    void itemsChanged();
    void errorChanged();

private:
    void setItems(QList<PluginItem> items);
    void setError(std::optional<QString> error);

    QPointer<APIClient> m_api;
    std::optional<QList<PluginItem>> m_items;
    std::optional<QString> m_error;
};

} // namespace talvo
