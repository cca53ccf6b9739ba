#pragma once

#include "failure.h"
#include "waker.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace QKeychain {
class Job;
}

namespace talvo {

// The keyring could not be asked: no Secret Service answered, or it refused.
class KeyringUnavailable : public Failure {
public:
    KeyringUnavailable()
        : Failure(QStringLiteral("Talvo can't open the system keyring, so it can't keep you signed in."))
    {
    }
};

// Keeps the session token between runs. Writes are silent: a failed write
// reports nothing.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token; nullopt when none is stored or its bytes are not
    // UTF-8. Throws KeyringUnavailable when the keyring cannot be asked. Sees
    // every write asked for before it.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Replaces the stored token.
    virtual void save(const QString &token) = 0;
    // Removes the stored token.
    virtual void clear() = 0;
};

// The token in the system keyring (Secret Service through QtKeychain), one
// item: service `service`, account `account`. Never falls back to a plaintext
// file.
//
// Every keyring job of the process runs on one keyring thread, one at a time
// and in the order asked for. A save or clear returns once the keyring has
// taken it (so a process killed right after still keeps it), or after
// `writeWait` when the keyring is slow; the write then still happens, in
// order. A read waits on the event loop, never blocks it, and gives up after
// `readTimeout`.
class KeychainTokenStore : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account = QStringLiteral("bearer"));
    ~KeychainTokenStore() override;
    QCoro::Task<std::optional<QString>> read() override;
    void save(const QString &token) override;
    void clear() override;

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // Waits (without running the event loop) until every job asked for so far
    // has ended, for at most `limit`; false when time ran out. For quitting
    // and for tests.
    static bool flush(std::chrono::milliseconds limit = std::chrono::seconds(3));

    // save() and clear() that wait for the keyring's answer, for at most
    // `limit` (a keyring without a default collection first asks the person
    // for the password of a new one), and return the QtKeychain error (0
    // once done), or -1 when it did not answer in time. For tools.
    int saveAndWait(const QString &token, std::chrono::milliseconds limit);
    int clearAndWait(std::chrono::milliseconds limit);

    // Runs a QtKeychain job made by `makeJob` on the keyring thread, after
    // every job asked for before, and returns its error code (a QKeychain
    // error), or -1 when it did not end within `limit`. QtKeychain runs its
    // jobs through one executor for the whole process that only one thread
    // may use: any other use of QtKeychain goes through here.
    static int runJob(std::function<QKeychain::Job *()> makeJob,
                      std::chrono::milliseconds limit = std::chrono::seconds(3));

    static constexpr std::chrono::milliseconds writeWait{2000};
    static constexpr std::chrono::milliseconds readTimeout{30'000};

private:
    QString m_service;
    QString m_account;
};

} // namespace talvo
