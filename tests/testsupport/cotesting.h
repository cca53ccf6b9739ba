#pragma once

// Running coroutines to their end inside a test.

#include "failure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace talvo::test {

// What a coroutine ended with: its value, or the exception it threw.
template<typename T>
struct Finished {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The description of the error; empty when there is none.
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return describe(e);
        } catch (...) {
            return QStringLiteral("unknown");
        }
    }
    // A copy of the error when it is an E.
    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    template<typename E>
    bool threw() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

struct Nothing {};

// Starts `task` and returns a handle that fills in when it ends.
template<typename T>
std::shared_ptr<Finished<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Finished<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Finished<T>> out) -> QCoro::Task<> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), out);
    return out;
}

inline std::shared_ptr<Finished<Nothing>> start(QCoro::Task<> task)
{
    auto out = std::make_shared<Finished<Nothing>>();
    [](QCoro::Task<> t, std::shared_ptr<Finished<Nothing>> out) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            out->value = Nothing{};
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), out);
    return out;
}

// Runs `task` to its end on the event loop (at most 10 s) and returns how it
// ended.
template<typename T>
Finished<T> finish(QCoro::Task<T> task)
{
    auto out = start(std::move(task));
    QTest::qWaitFor([&] { return out->done; }, 10000);
    return *out;
}

inline Finished<Nothing> finish(QCoro::Task<> task)
{
    auto out = start(std::move(task));
    QTest::qWaitFor([&] { return out->done; }, 10000);
    return *out;
}

// Runs `task` to its end on the event loop (at most 10 s) and returns its
// result or rethrows its error. Works for tasks that finished at once too.
template<typename T>
T run(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto r = runner();
    QDeadlineTimer deadline(30000); // generous: sanitizers on a loaded machine are slow
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        throw std::runtime_error("the operation did not finish in 30 s");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace talvo::test
