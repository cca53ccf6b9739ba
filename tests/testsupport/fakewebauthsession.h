#pragma once

#include "webauthsession.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace talvo::test {

// A sign-in page that answers each start() with what `respond` computes from
// the request (nullopt: a cancelled login), or, without `respond`, waits
// until finish() or cancel().
class FakeWebAuthSession : public WebAuthSession {
    Q_OBJECT
public:
    struct Call {
        QUrl url;
        QString callbackScheme;
        bool ephemeral = false;
    };
    using Responder = std::function<std::optional<QUrl>(const Call &)>;

    explicit FakeWebAuthSession(QObject *parent = nullptr);
    ~FakeWebAuthSession() override;

    QCoro::Task<QUrl> start(QUrl url, QString callbackScheme, bool ephemeral) override;
    void cancel() override;
    bool isWaiting() const override { return m_wait != nullptr; }

    // Ends a waiting start() with `callback`.
    void finish(const QUrl &callback);

    Responder respond;
    QList<Call> calls;

private:
    struct Wait;
    std::shared_ptr<Wait> m_wait;
};

} // namespace talvo::test
