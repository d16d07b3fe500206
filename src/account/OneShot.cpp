/*
 * Decides under a mutex which caller came first.
 */
#include "account/OneShot.h"

#include <QMutexLocker>

namespace quedra {

bool OneShot::fire()
{
    // Test and set share one lock, so two threads cannot both win.
    const QMutexLocker locker(&m_lock);
    if (m_fired)
        return false;
    m_fired = true;
    return true;
}

bool OneShot::hasFired() const
{
    const QMutexLocker locker(&m_lock);
    return m_fired;
}

} // namespace quedra
