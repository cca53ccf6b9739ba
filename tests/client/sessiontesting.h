#pragma once

#include "failure.h"

#include <QTest>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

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

// Runs `task` to its end on the event loop.
template<typename T>
Finished<T> run(QCoro::Task<T> task)
{
    auto out = start(std::move(task));
    QTest::qWaitFor([&] { return out->done; }, 10000);
    return *out;
}

inline Finished<Nothing> run(QCoro::Task<> task)
{
    auto out = start(std::move(task));
    QTest::qWaitFor([&] { return out->done; }, 10000);
    return *out;
}

} // namespace talvo::test
