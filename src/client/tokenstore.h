#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace talvo {

// Keeps the session token between runs. Failures are silent: a failed read is
// no token, failed writes report nothing.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<QString> read() = 0;
    virtual void save(const QString &token) = 0;
    virtual void clear() = 0;
};

// The token in the system keyring (Secret Service through QtKeychain), one
// item: service `service`, account `account`. Never falls back to a plaintext
// file.
class KeychainTokenStore : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account = QStringLiteral("bearer"));
    ~KeychainTokenStore() override;
    std::optional<QString> read() override;
    void save(const QString &token) override;
    void clear() override;

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // Waits until every queued write has reached the keyring (for tests and
    // for quitting).
    void flush();

private:
    struct Queue;
    QString m_service;
    QString m_account;
    std::shared_ptr<Queue> m_queue;
};

// In memory, for tests.
class MemoryTokenStore : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<QString> token = std::nullopt) : stored(std::move(token)) {}
    std::optional<QString> read() override { return stored; }
    void save(const QString &token) override
    {
        stored = token;
        ++saves;
    }
    void clear() override
    {
        stored.reset();
        ++clears;
    }
    std::optional<QString> stored;
    int saves = 0;
    int clears = 0;
};

} // namespace talvo
