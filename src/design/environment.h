#pragma once

#include "apiclient.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace talvo {

// Values the whole window shares. `api` is the session's API client, set by
// the application's root; null where nothing has set it (readers then load or
// open nothing that needs it). One instance per QML engine.
class Environment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(talvo::APIClient *api READ api WRITE setApi NOTIFY apiChanged)
public:
    explicit Environment(QObject *parent = nullptr);
    static Environment *create(QQmlEngine *engine, QJSEngine *);
    // The engine's instance (made on first use).
    static Environment *of(QQmlEngine *engine);

    APIClient *api() const { return m_api; }
    // Setting the client it already holds is no change.
    void setApi(APIClient *api);

signals:
    void apiChanged();

private:
    QPointer<APIClient> m_api;
};

} // namespace talvo
