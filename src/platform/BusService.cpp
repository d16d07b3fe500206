/*
 * Answers whether a D-Bus service can be used by asking the bus daemon, with blocking calls.
 */
#include "platform/BusService.h"

#include <QDBusConnectionInterface>

namespace quedra {

bool serviceReachable(const QDBusConnection &bus, const QString &service)
{
    if (!bus.isConnected())
        return false;
    const QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return false;
    const QDBusReply<bool> registered = daemon->isServiceRegistered(service);
    if (registered.isValid() && registered.value())
        return true;
    // Also reached when the ownership query itself failed; a second failure counts as unreachable.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace quedra
