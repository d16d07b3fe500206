#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace quedra {

// Posts work to the thread of an owner object until the owner closes the port. Threads that may outlive the
// owner (a block's writer) hold the port, never the owner: work posted after close is dropped.
class MainThreadPort {
public:
    explicit MainThreadPort(QObject *owner) : m_owner(owner) {}

    void post(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(m_owner, std::move(work), Qt::QueuedConnection);
    }

    // Called by the owner before it goes; afterwards nothing more is posted.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject *m_owner;
};

} // namespace quedra
