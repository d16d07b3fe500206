/*
 * Passes the lock on when a guard is destroyed.
 */
#include "account/OneAtATime.h"

#include <QTimer>

namespace quedra {

void OneAtATime::release()
{
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // m_held stays true, so a newcomer queues instead of overtaking this waiter.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
}

} // namespace quedra
