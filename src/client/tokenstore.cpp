#include "tokenstore.h"

#include "secretservice.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace talvo {

namespace {

// One job for the keyring thread, and how it ended.
struct KeyringOp {
    // Called on the keyring thread; nullptr ends the op at once (a barrier).
    std::function<QKeychain::Job *()> makeJob;
    // Tried first on the keyring thread, when set: its bytes end the op
    // without a job; nullopt goes on to the job.
    std::function<std::optional<QByteArray>()> quickRead;
    QPromise<void> ended; // for waiting on the event loop
    QSemaphore endedSignal; // for a bounded wait without one
    // Written on the keyring thread before `ended` finishes.
    int error = -1;
    QByteArray data;
};

// Lives on the keyring thread: runs the ops one at a time, in the order they
// arrive.
class KeyringWorker : public QObject {
public:
    void enqueue(std::shared_ptr<KeyringOp> op)
    {
        m_pending.append(std::move(op));
        next();
    }

private:
    static void end(const std::shared_ptr<KeyringOp> &op, int error, QByteArray data)
    {
        op->error = error;
        op->data = std::move(data);
        op->ended.finish();
        op->endedSignal.release();
    }

    void next()
    {
        while (!m_running && !m_pending.isEmpty()) {
            std::shared_ptr<KeyringOp> op = m_pending.takeFirst();
            if (op->quickRead) {
                if (std::optional<QByteArray> data = op->quickRead()) {
                    end(op, QKeychain::NoError, std::move(*data));
                    continue;
                }
            }
            QKeychain::Job *job = op->makeJob ? op->makeJob() : nullptr;
            if (!job) {
                end(op, QKeychain::NoError, {});
                continue;
            }
            m_running = true;
            connect(job, &QKeychain::Job::finished, this, [this, op](QKeychain::Job *finished) {
                QByteArray data;
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    data = read->binaryData();
                end(op, finished->error(), std::move(data));
                m_running = false;
                next();
            });
            job->start();
        }
    }

    QList<std::shared_ptr<KeyringOp>> m_pending;
    bool m_running = false;
};

// The keyring thread of the process: made on first use, ended with the
// application object. Main thread only.
class KeyringThread : public QObject {
public:
    static KeyringThread *instance()
    {
        static QPointer<KeyringThread> current;
        if (!current && QCoreApplication::instance())
            current = new KeyringThread(QCoreApplication::instance());
        return current;
    }

    void post(std::shared_ptr<KeyringOp> op)
    {
        // Queued calls to one object run in the order they were posted.
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, op = std::move(op)]() mutable { worker->enqueue(std::move(op)); },
            Qt::QueuedConnection);
    }

    ~KeyringThread() override
    {
        m_thread->quit();
        // A job stuck in an unresponsive keyring keeps the thread: it is left
        // to the end of the process rather than destroyed while it runs.
        if (m_thread->wait(2000)) {
            // Its thread has ended: nothing runs the worker any more.
            delete m_worker;
            delete m_thread;
        }
    }

private:
    explicit KeyringThread(QObject *parent) : QObject(parent), m_thread(new QThread), m_worker(new KeyringWorker)
    {
        m_thread->setObjectName(QStringLiteral("keyring"));
        m_worker->moveToThread(m_thread);
        m_thread->start();
    }

    QThread *m_thread;
    KeyringWorker *m_worker;
};

template<typename JobType>
JobType *makeJob(const QString &service, const QString &account)
{
    auto *job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Hands `makeJob` (after `quickRead`, when given) to the keyring thread;
// nullptr when there is none (no application object).
std::shared_ptr<KeyringOp> post(std::function<QKeychain::Job *()> makeJob,
                                std::function<std::optional<QByteArray>()> quickRead = {})
{
    KeyringThread *thread = KeyringThread::instance();
    if (!thread)
        return nullptr;
    auto op = std::make_shared<KeyringOp>();
    op->makeJob = std::move(makeJob);
    op->quickRead = std::move(quickRead);
    op->ended.start();
    thread->post(op);
    return op;
}

// Blocks until `op` ended, for at most `limit`.
bool waitEnded(const std::shared_ptr<KeyringOp> &op, std::chrono::milliseconds limit)
{
    if (!op || !op->endedSignal.tryAcquire(1, int(limit.count())))
        return false;
    op->endedSignal.release(); // a later wait sees it ended too
    return true;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : m_service(std::move(service)),
      m_account(std::move(account))
{
}

KeychainTokenStore::~KeychainTokenStore() = default;

QCoro::Task<std::optional<QString>> KeychainTokenStore::read()
{
    const QString service = m_service, account = m_account;
    // The usual case, a token in the Secret Service, is read without
    // QtKeychain's libsecret (see secretservice.h); anything else through
    // QtKeychain.
    const std::shared_ptr<KeyringOp> op =
        post([service, account] { return makeJob<QKeychain::ReadPasswordJob>(service, account); },
             [service, account] { return secretservice::readQtKeychainItem(service, account); });
    if (!op)
        throw KeyringUnavailable();

    // Nothing below touches this store: it may be gone when the read ends.
    const QFuture<void> ended = op->ended.future();
    if (!ended.isFinished()) {
        Waker waker;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &waker, [&waker] { waker.wake(); });
        watcher.setFuture(ended);
        // A keyring that never answers is one that cannot be asked.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &waker, [&waker] { waker.wake(); });
        timer.start(readTimeout);
        co_await waker.wait();
    }
    if (!ended.isFinished())
        throw KeyringUnavailable();
    if (op->error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (op->error != QKeychain::NoError)
        throw KeyringUnavailable();

    if (op->data.isEmpty())
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString token = decoder.decode(op->data);
    if (decoder.hasError() || token.isEmpty())
        co_return std::nullopt;
    co_return token;
}

namespace {
// The write job replaces an existing item of the same service and key.
std::function<QKeychain::Job *()> writeJob(QString service, QString account, QString token)
{
    return [service = std::move(service), account = std::move(account), token = std::move(token)] {
        auto *job = makeJob<QKeychain::WritePasswordJob>(service, account);
        job->setTextData(token);
        return job;
    };
}
std::function<QKeychain::Job *()> deleteJob(QString service, QString account)
{
    return [service = std::move(service), account = std::move(account)] {
        return makeJob<QKeychain::DeletePasswordJob>(service, account);
    };
}
} // namespace

void KeychainTokenStore::save(const QString &token)
{
    waitEnded(post(writeJob(m_service, m_account, token)), writeWait);
}

void KeychainTokenStore::clear()
{
    waitEnded(post(deleteJob(m_service, m_account)), writeWait);
}

int KeychainTokenStore::saveAndWait(const QString &token, std::chrono::milliseconds limit)
{
    return runJob(writeJob(m_service, m_account, token), limit);
}

int KeychainTokenStore::clearAndWait(std::chrono::milliseconds limit)
{
    return runJob(deleteJob(m_service, m_account), limit);
}

bool KeychainTokenStore::flush(std::chrono::milliseconds limit)
{
    if (!QCoreApplication::instance())
        return true;
    return waitEnded(post(nullptr), limit);
}

int KeychainTokenStore::runJob(std::function<QKeychain::Job *()> makeJob, std::chrono::milliseconds limit)
{
    const std::shared_ptr<KeyringOp> op = post(std::move(makeJob));
    return waitEnded(op, limit) ? op->error : -1;
}

} // namespace talvo
