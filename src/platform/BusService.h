#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QString>

#include <chrono>

namespace quedra {

// How long a call to a desktop or system service may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds busCallTimeout{5000};

// Whether `service` can be reached on `bus` now: it has an owner, or the bus starts it on the
// first call. False without a bus. Asked at each use, since session services come and go.
bool serviceReachable(const QDBusConnection &bus, const QString &service);

// Runs `handler` with the answer to `call` on `context`'s thread; not at all once `context` is gone.
template<typename Handler>
void whenAnswered(QObject *context, const QDBusPendingCall &call, Handler handler)
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, handler] {
        // The answer may carry a descriptor; the watcher's copy is closed with it.
        watcher->deleteLater();
        handler(*watcher);
    });
}

} // namespace quedra
