#include "platform/LogindInhibitor.h"

#include "platform/BusService.h"
#include "platform/Logind.h"

#include <QDBusPendingReply>

namespace quedra {

LogindInhibitor::LogindInhibitor(QDBusConnection systemBus, Lock lock, QObject *parent)
    : QObject(parent), m_bus(std::move(systemBus)), m_lock(std::move(lock))
{
}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::setHeld(bool held)
{
    m_wanted = held;
    if (!held) {
        // logind drops the lock once the last copy of its descriptor is closed; one still on its
        // way is closed when it arrives.
        m_descriptor = QDBusUnixFileDescriptor();
        return;
    }
    if (!m_asking && !m_descriptor.isValid())
        ask();
}

void LogindInhibitor::ask()
{
    if (!serviceReachable(m_bus, logind::service))
        return;
    m_asking = true;
    const QDBusMessage call = logind::inhibitCall(m_lock.what, m_lock.who, m_lock.why, m_lock.mode);
    whenAnswered(this, m_bus.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        if (reply.isError() || !m_wanted)
            return;
        m_descriptor = reply.value();
    });
}

} // namespace quedra
