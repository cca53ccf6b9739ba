#pragma once

// What the application's view tests share: the session, navigation and update
// controller that the window is given, on the fake service, and a QML engine
// set up for the app's modules.

#include "appnavigation.h"
#include "appupdater.h"
#include "designsetup.h"
#include "environment.h"
#include "fakeservice.h"
#include "fakeupdateengine.h"
#include "fakewebauthsession.h"
#include "memorytokenstore.h"
#include "sessionstore.h"
#include "shellcontroller.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>
#include <optional>

namespace talvo::test {

struct AppObjects {
    FakeService service;
    std::shared_ptr<MemoryTokenStore> tokens;
    SessionStore session;
    FakeWebAuthSession web;
    AppNavigation navigation;
    FakeUpdateEngine::Record updates;
    AppUpdater updater{std::make_unique<FakeUpdateEngine>(&updates)};
    // Another controller for the window, when a test makes one.
    AppUpdater *shownUpdater = nullptr;
    QQmlEngine engine;

    // `token`: what the keyring holds at start.
    explicit AppObjects(std::optional<QString> token)
        : tokens(std::make_shared<MemoryTokenStore>(std::move(token))),
          session(AppConfig{service.origin(), std::nullopt, {}, {}}, tokens)
    {
        session.setWebAuthSession(&web);
        session.setSentAheadOnRestore(ShellController::startupRequests());
        setUpDesign(&engine);
        QQmlComponent probe(&engine); // registers the design module's types
        probe.setData("import Talvo.Design\nimport QtQml\nQtObject {}", QUrl());
        if (Environment *environment = Environment::of(&engine))
            environment->setApi(session.api());
    }

    // The window's objects, as Main.qml and RootView take them.
    QVariantMap properties()
    {
        return {{"session", QVariant::fromValue(&session)},
                {"navigation", QVariant::fromValue(&navigation)},
                {"updater", QVariant::fromValue(shownUpdater ? shownUpdater : &updater)}};
    }
};

} // namespace talvo::test
