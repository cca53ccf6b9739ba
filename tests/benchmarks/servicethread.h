#pragma once

// The fake service on a thread of its own, so that what the main thread
// spends in a benchmark is the app's alone.

#include "fakeservice.h"

#include <QThread>
#include <QUrl>
#include <functional>

namespace talvo::test {

class ServiceThread {
public:
    explicit ServiceThread(std::function<void(FakeService &)> setUp)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run(std::move(setUp));
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_service; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl origin() const { return m_service->origin(); }
    int requests()
    {
        int n = 0;
        run([&n](FakeService &s) { n = int(s.requests().size()); });
        return n;
    }
    // Runs `work` with the service on its thread and waits for it.
    void run(std::function<void(FakeService &)> work)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, &work] {
                if (!m_service)
                    m_service = new FakeService;
                work(*m_service);
            },
            Qt::BlockingQueuedConnection);
    }
    // Runs `work` on the service's thread without waiting.
    void post(std::function<void(FakeService &)> work)
    {
        QMetaObject::invokeMethod(
            &m_context, [this, work] { work(*m_service); }, Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    FakeService *m_service = nullptr;
};

} // namespace talvo::test
