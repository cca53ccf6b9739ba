#include "tokenstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QList>
#include <QPointer>
#include <QStringDecoder>
#include <functional>
#include <qt6keychain/keychain.h>

namespace talvo {

// Keyring writes, one at a time and in the order they were asked for. The
// queue outlives the store while a write is still running.
struct KeychainTokenStore::Queue : std::enable_shared_from_this<Queue> {
    QList<std::function<QKeychain::Job *()>> pending;
    bool running = false;

    void push(std::function<QKeychain::Job *()> makeJob)
    {
        pending.append(std::move(makeJob));
        next();
    }

    void next()
    {
        if (running || pending.isEmpty())
            return;
        QKeychain::Job *job = pending.takeFirst()();
        running = true;
        auto self = shared_from_this();
        QObject::connect(job, &QKeychain::Job::finished, job, [self](QKeychain::Job *) {
            // Failures are silent by design: a failed write leaves the
            // in-memory token in charge for this run.
            self->running = false;
            self->next();
        });
        job->start();
    }

    bool idle() const { return !running && pending.isEmpty(); }
};

namespace {

// How long a synchronous wait on the keyring may take.
constexpr int keyringTimeoutMs = 30'000;

template<typename JobType>
JobType *makeJob(const QString &service, const QString &account)
{
    auto *job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : m_service(std::move(service)), m_account(std::move(account)), m_queue(std::make_shared<Queue>())
{
}

KeychainTokenStore::~KeychainTokenStore() = default;

std::optional<QString> KeychainTokenStore::read()
{
    // A read sees every write asked for before it.
    flush();

    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_account);
    job->setAutoDelete(false);
    QEventLoop loop;
    std::optional<QByteArray> bytes;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *) {
        if (job->error() == QKeychain::NoError)
            bytes = job->binaryData();
        loop.quit();
    });
    // A keyring that never answers counts as no token.
    QTimer::singleShot(keyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    job->deleteLater();

    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder.decode(*bytes);
    if (decoder.hasError() || token.isEmpty())
        return std::nullopt;
    return token;
}

void KeychainTokenStore::save(const QString &token)
{
    const QString service = m_service, account = m_account;
    // The write job replaces an existing item of the same service and key.
    m_queue->push([service, account, token] {
        auto *job = makeJob<QKeychain::WritePasswordJob>(service, account);
        job->setTextData(token);
        return job;
    });
}

void KeychainTokenStore::clear()
{
    const QString service = m_service, account = m_account;
    m_queue->push([service, account] { return makeJob<QKeychain::DeletePasswordJob>(service, account); });
}

void KeychainTokenStore::flush()
{
    // Waits on the event loop: the keyring answers over D-Bus.
    auto queue = m_queue;
    if (queue->idle() || !QCoreApplication::instance())
        return;
    QEventLoop loop;
    const QDeadlineTimer deadline(keyringTimeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (queue->idle() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace talvo
