#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>

#include <QCoroFuture>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quedra {

namespace detail {

template<typename T>
struct HopAnswer {
    using type = T;
    static constexpr bool isTask = false;
};

template<typename T>
struct HopAnswer<QCoro::Task<T>> {
    using type = T;
    static constexpr bool isTask = true;
};

template<typename Fn>
using HopCall = HopAnswer<std::invoke_result_t<Fn &>>;

// Runs on the target thread; `work` lives in this frame until its own coroutine has finished,
// so a coroutine lambda may use its captures across its waits. The work and its coroutine's frame
// are gone before the answer is given: the caller, resumed by the answer, then holds the only
// references to what the work captured.
template<typename Fn, typename T>
QCoro::Task<> runTask(std::unique_ptr<Fn> work, std::shared_ptr<QPromise<T>> promise)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> answer;
    {
        // The task is a named local and its answer too: GCC 12 destroys a temporary that an
        // expression holding a co_await creates more than once.
        auto task = std::invoke(*work);
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            answer.emplace(std::move(value));
        }
    }
    work.reset();
    if constexpr (!std::is_void_v<T>)
        promise->addResult(std::move(*answer));
    promise->finish();
}

template<typename Fn, typename T>
void runOnTarget(std::unique_ptr<Fn> work, std::shared_ptr<QPromise<T>> promise)
{
    if constexpr (HopCall<Fn>::isTask) {
        runTask(std::move(work), std::move(promise));
    } else if constexpr (std::is_void_v<T>) {
        std::invoke(*work);
        work.reset();
        promise->finish();
    } else {
        T answer = std::invoke(*work);
        work.reset();
        promise->addResult(std::move(answer));
        promise->finish();
    }
}

template<typename T>
QCoro::Task<T> awaitAnswer(QFuture<T> answer)
{
    if constexpr (std::is_void_v<T>)
        co_await answer;
    else
        co_return co_await answer;
}

} // namespace detail

// Runs `work` (a plain callable or one that returns a QCoro::Task) on the thread of `context`
// and resumes the caller on its own thread with the answer, through the caller's event loop:
// neither thread blocks while the other works. This is how an object confined to one thread
// reaches a service confined to another. Always asynchronous, also when `context` lives on the
// caller's thread. `context` must outlive `work`, and its thread must run its event loop until
// `work` has finished.
//
// Inside a coroutine, pass a callable that owns values with destructors as a named local
// (std::move(work)), not as a temporary in the co_await expression: GCC 12 destroys such a
// temporary closure twice, which frees what it captured while it is still in use.
template<typename Fn>
auto onThreadOf(QObject *context, Fn work) -> QCoro::Task<typename detail::HopCall<Fn>::type>
{
    using T = typename detail::HopCall<Fn>::type;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> answer = promise->future();
    promise->start();
    // On the heap, so that the target thread can let go of the work before it answers, and not
    // only when Qt disposes of this queued call.
    QMetaObject::invokeMethod(context, [work = std::make_unique<Fn>(std::move(work)), promise]() mutable {
        detail::runOnTarget(std::move(work), std::move(promise));
    }, Qt::QueuedConnection);
    return detail::awaitAnswer(std::move(answer));
}

} // namespace quedra
