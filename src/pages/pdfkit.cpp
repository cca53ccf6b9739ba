// The PDF module (see pdfkit.h): built as libtalvo_pdfkit.so, the only code
// of ours that uses Qt PDF.

#include "pdfkit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace talvo::pdf {

namespace {

// The thread every document is read, drawn and closed on, a job at a time.
// Qt PDF lets only one thread into the PDF engine at once, whichever the
// document, so the window's thread never calls it: it would wait there for
// any drawing in progress.
class Worker {
public:
    Worker() : m_thread([this] { run(); }) {}
    // Waits for the job in progress; the jobs still waiting are dropped (and
    // the documents they hold closed) on the worker's thread.
    ~Worker()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
        std::deque<std::function<void()>> left;
        {
            const std::lock_guard lock(m_lock);
            left.swap(m_jobs);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the rest is made
};

// Made on first use and stopped when the application object goes, before
// the libraries' own globals (Qt PDF's lock among them) are destroyed.
Worker *worker()
{
    static Worker *instance = nullptr;
    static bool routineAdded = false;
    if (!instance && QCoreApplication::instance()) {
        instance = new Worker;
        if (!routineAdded) {
            routineAdded = true;
            qAddPostRoutine([] {
                delete instance;
                instance = nullptr;
            });
        }
    }
    return instance;
}

// Runs the job on the worker (here when there is none, as the application
// ends).
void post(std::function<void()> job)
{
    if (Worker *w = worker())
        w->post(std::move(job));
    else
        job();
}

class QtDocument;

// What the worker's jobs share with the document's owner.
struct State {
    std::mutex lock;
    // Guarded by lock: the owner while it is there, and the requests it
    // still wants.
    QtDocument *owner = nullptr;
    QObject *receiver = nullptr;
    std::set<quint64> wanted;
    // The worker's alone.
    std::unique_ptr<QPdfDocument> document;
    QList<QSizeF> pageSizes;
};

// `area` of `page` drawn `pageSize` large; null when it cannot be.
QImage draw(State &state, int page, QSize pageSize, QRect area)
{
    if (!state.document || page < 0 || page >= state.pageSizes.size() || pageSize.isEmpty() || area.isEmpty())
        return {};
    if (area == QRect(QPoint(0, 0), pageSize))
        return state.document->render(page, pageSize);
    // A part of the page. Qt PDF maps the clip rectangle's right() - left()
    // (one less than its width) onto the picture's width, and the PDF engine
    // lays the page out on whole points before scaling it: both made up for
    // here, so the part is drawn at exactly the page's size.
    const QSizeF points = state.pageSizes.at(page);
    const double wholeWidth = std::max(1.0, std::floor(points.width()));
    const double wholeHeight = std::max(1.0, std::floor(points.height()));
    QPdfDocumentRenderOptions options;
    options.setScaledSize(QSize(int(std::lround(pageSize.width() * points.width() / wholeWidth)),
                                int(std::lround(pageSize.height() * points.height() / wholeHeight))));
    options.setScaledClipRect(QRect(area.topLeft(), area.size() + QSize(1, 1)));
    return state.document->render(page, area.size(), options);
}

class QtDocument final : public Document {
public:
    explicit QtDocument(Events events) : m_events(std::move(events)), m_state(std::make_shared<State>())
    {
        m_state->owner = this;
        m_state->receiver = &m_receiver;
    }

    ~QtDocument() override
    {
        {
            const std::lock_guard lock(m_state->lock);
            m_state->owner = nullptr;
            m_state->receiver = nullptr;
        }
        // Closed on the worker, after whatever it is doing. (What it has
        // already told goes with m_receiver.)
        post([state = std::move(m_state)]() mutable { state.reset(); });
    }
    QtDocument(const QtDocument &) = delete;
    QtDocument &operator=(const QtDocument &) = delete;

    void open(const QString &path)
    {
        post([state = m_state, path] {
            auto document = std::make_unique<QPdfDocument>();
            QList<QSizeF> sizes;
            if (document->load(path) == QPdfDocument::Error::None && document->pageCount() > 0) {
                sizes.reserve(document->pageCount());
                for (int page = 0; page < document->pageCount(); ++page)
                    sizes.append(document->pagePointSize(page));
                state->document = std::move(document);
                state->pageSizes = sizes;
            }
            tell(state, [sizes](QtDocument &owner) {
                if (owner.m_events.opened)
                    owner.m_events.opened(sizes);
            });
        });
    }

    quint64 request(int page, QSize pageSize, QRect area) override
    {
        const quint64 request = ++m_lastRequest;
        {
            const std::lock_guard lock(m_state->lock);
            m_state->wanted.insert(request);
        }
        post([state = m_state, request, page, pageSize, area] {
            {
                const std::lock_guard lock(state->lock);
                if (!state->owner || state->wanted.count(request) == 0)
                    return;
            }
            const QImage image = draw(*state, page, pageSize, area);
            tell(state, [request, image](QtDocument &owner) { owner.deliver(request, image); });
        });
        return request;
    }

    void cancel(quint64 request) override
    {
        const std::lock_guard lock(m_state->lock);
        m_state->wanted.erase(request);
    }

private:
    void deliver(quint64 request, const QImage &image)
    {
        {
            const std::lock_guard lock(m_state->lock);
            if (m_state->wanted.erase(request) == 0)
                return;
        }
        if (m_events.rendered)
            m_events.rendered(request, image);
    }

    // Runs `what` on the owner's thread, if the owner is still there then.
    static void tell(const std::shared_ptr<State> &state, std::function<void(QtDocument &)> what)
    {
        const std::lock_guard lock(state->lock);
        if (!state->owner)
            return;
        QtDocument *owner = state->owner;
        QMetaObject::invokeMethod(
            state->receiver, [owner, what = std::move(what)] { what(*owner); }, Qt::QueuedConnection);
    }

    Events m_events;
    std::shared_ptr<State> m_state;
    quint64 m_lastRequest = 0;
    // On the owner's thread: what the worker tells comes through it, and is
    // dropped with it.
    QObject m_receiver;
};

std::unique_ptr<Document> open(const QString &path, Events events)
{
    auto document = std::make_unique<QtDocument>(std::move(events));
    document->open(path);
    return document;
}

constexpr Functions functions{open};

} // namespace

} // namespace talvo::pdf

extern "C" __attribute__((visibility("default"))) const talvo::pdf::Functions *talvo_pdf_kit_v2()
{
    return &talvo::pdf::functions;
}
