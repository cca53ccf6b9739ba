#pragma once

#include <QMetaObject>
#include <QObject>
#include <coroutine>
#include <utility>

namespace talvo {

// Merges any number of event sources into one wake-up per wait:
//   waker.wake() may be called any number of times, from signals of several
//   objects; `co_await waker.wait()` resumes once, on a later turn of the event
//   loop. A wake while nobody waits is remembered for the next wait.
// Lives in the awaiting coroutine's frame (or outlives it); never awaited twice
// at once.
class Waker : public QObject {
public:
    void wake()
    {
        if (!m_handle) {
            m_pending = true;
            return;
        }
        auto handle = std::exchange(m_handle, {});
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    auto wait()
    {
        struct Awaiter {
            Waker *waker;
            bool await_ready() const noexcept { return std::exchange(waker->m_pending, false); }
            void await_suspend(std::coroutine_handle<> h) noexcept { waker->m_handle = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    std::coroutine_handle<> m_handle;
    bool m_pending = false;
};

} // namespace talvo
