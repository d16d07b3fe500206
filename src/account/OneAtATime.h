#pragma once

#include <coroutine>
#include <deque>

namespace quedra {

// An asynchronous lock for coroutines on one thread: `co_await lock.acquire()` waits until every
// earlier holder has released it, in arrival order. The returned guard releases on destruction.
class OneAtATime {
public:
    class Guard {
    public:
        explicit Guard(OneAtATime *owner) : m_owner(owner) {}
        Guard(Guard &&other) noexcept : m_owner(other.m_owner) { other.m_owner = nullptr; }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard()
        {
            if (m_owner)
                m_owner->release();
        }

    private:
        OneAtATime *m_owner;
    };

    class Acquire {
    public:
        explicit Acquire(OneAtATime *owner) : m_owner(owner) {}
        bool await_ready() const noexcept
        {
            if (m_owner->m_held)
                return false;
            m_owner->m_held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { m_owner->m_waiters.push_back(waiter); }
        Guard await_resume() const noexcept { return Guard(m_owner); }

    private:
        OneAtATime *m_owner;
    };

    Acquire acquire() { return Acquire(this); }

private:
    // Hands the lock straight to the next waiter, resumed from the event loop rather than from
    // inside the releasing coroutine.
    void release();

    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace quedra
