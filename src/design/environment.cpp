/*
 * Holds the API client that one engine's code shares, and emits apiChanged when that client is
 * replaced or destroyed.
 */
#include "environment.h"

#include <QQmlEngine>

namespace talvo {

Environment::Environment(QObject *parent) : QObject(parent) {}

Environment *Environment::of(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    const int id = qmlTypeId("Talvo.Design", 1, 0, "Environment");
    return id < 0 ? nullptr : engine->singletonInstance<Environment *>(id);
}

Environment *Environment::create(QQmlEngine *engine, QJSEngine *)
{
    Q_UNUSED(engine);
    return new Environment;
}

void Environment::setApi(APIClient *api)
{
    if (m_api.data() == api)
        return;
    // Drops the old client's destroyed handler, which would otherwise clear the newer client when
    // the old one dies later.
    if (m_api)
        disconnect(m_api, nullptr, this, nullptr);
    m_api = api;
    if (api)
        connect(api, &QObject::destroyed, this, [this] {
            m_api = nullptr;
            emit apiChanged();
        });
    emit apiChanged();
}

} // namespace talvo
