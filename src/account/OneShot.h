#pragma once

#include <QMutex>

namespace quedra {

// Fires once: of all the callers of `fire`, only the first is told it was first. Shared by the
// paths that may end a wait (a start failure, a completion, a timeout), which may race on
// different threads, so that the waiter is resumed exactly once.
class OneShot {
public:
    OneShot() = default;
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    // True for the first caller only.
    bool fire();
    bool hasFired() const;

private:
    mutable QMutex m_lock;
    bool m_fired = false;
};

} // namespace quedra
