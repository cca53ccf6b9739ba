#pragma once

#include "canceltoken.h"
#include "failure.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

class CallbackRouter;
class Sleeper;

// The sign-in ended without a callback: the user cancelled it, or it timed
// out. The session store shows no text for it.
class LoginCancelled : public Failure {
public:
    LoginCancelled() : Failure(QStringLiteral("The sign-in was cancelled.")) {}
};

// A sign-in web page that calls back on a custom URL scheme.
class WebAuthSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("WebAuthSession is an interface")
    Q_PROPERTY(bool isWaiting READ isWaiting NOTIFY waitingChanged)

public:
    using QObject::QObject;

    // Opens `url` and resumes with the callback URL whose scheme is
    // `callbackScheme`. `ephemeral` asks for a browser session that shares no
    // cookies with the user's browser, where one can be had. Throws
    // LoginCancelled when cancelled or timed out, Failure when the page cannot
    // be opened. A new start() cancels the one before.
    virtual QCoro::Task<QUrl> start(QUrl url, QString callbackScheme, bool ephemeral) = 0;
    // Ends a waiting start() as a cancelled login.
    Q_INVOKABLE virtual void cancel() = 0;
    virtual bool isWaiting() const = 0;

signals:
    void waitingChanged();
};

// The desktop could not open a browser on the sign-in page.
class NoBrowser : public Failure {
public:
    NoBrowser() : Failure(QStringLiteral("Talvo couldn't open your web browser. Set a default browser, then try again."))
    {
    }
};

// The system browser, and a callback that comes back through the
// CallbackRouter (the desktop file registers the schemes). A wait ends after
// ten minutes as a cancelled login, and at once, as NoBrowser, when the
// opener reports that no browser took the page.
class BrowserWebAuthSession : public talvo::WebAuthSession {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

public:
    // Opens a page in a browser: ends true once one has it (see
    // openOnDesktop(), the default).
    using Opener = std::function<QCoro::Task<bool>(QUrl)>;
    // `opener` defaults to openOnDesktop; `sleeper` to the system sleeper.
    explicit BrowserWebAuthSession(CallbackRouter *router, Opener opener = {}, Sleeper *sleeper = nullptr,
                                   QObject *parent = nullptr);
    ~BrowserWebAuthSession() override;

    QCoro::Task<QUrl> start(QUrl url, QString callbackScheme, bool ephemeral) override;
    void cancel() override;
    bool isWaiting() const override { return m_wait != nullptr; }

    static constexpr std::chrono::minutes timeout{10};

private:
    struct Wait;
    QPointer<CallbackRouter> m_router;
    Opener m_opener;
    Sleeper *m_sleeper;
    std::shared_ptr<Wait> m_wait;
};

} // namespace talvo
