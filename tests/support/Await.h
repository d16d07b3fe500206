#pragma once

#include <QCoroTask>

#include <optional>
#include <utility>

namespace quedra::test {

namespace detail {
template<typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *into)
{
    into->emplace(co_await std::move(task));
}
} // namespace detail

// Runs the event loop until the task is done and returns its value. Unlike QCoro::waitFor it
// does not need T to be default-constructible.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    QCoro::waitFor(detail::storeResult(std::move(task), &result));
    return std::move(*result);
}

inline void await(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace quedra::test
