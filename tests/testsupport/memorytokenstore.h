#pragma once

#include "tokenstore.h"
#include "waker.h"

#include <optional>

namespace talvo::test {

// The session token in memory, with counts of the reads and writes.
// `unavailable` makes reads fail like a keyring that does not answer;
// `holdReads` keeps a read waiting until releaseReads() (one held read at a
// time).
class MemoryTokenStore : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<QString> token = std::nullopt) : stored(std::move(token)) {}
    QCoro::Task<std::optional<QString>> read() override
    {
        ++reads;
        if (holdReads)
            co_await m_release.wait();
        if (unavailable)
            throw KeyringUnavailable();
        co_return stored;
    }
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
    void releaseReads()
    {
        holdReads = false;
        m_release.wake();
    }
    std::optional<QString> stored;
    bool unavailable = false;
    bool holdReads = false;
    int reads = 0;
    int saves = 0;
    int clears = 0;

private:
    Waker m_release;
};

} // namespace talvo::test
