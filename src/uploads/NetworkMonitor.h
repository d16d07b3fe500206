#pragma once

#include "platform/SerialQueue.h"

#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

namespace quedra {

// Where path updates come from: the system's network information in the app, a script in tests.
// `pathUpdated` may be emitted from any thread.
class NetworkPathSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;

signals:
    void pathUpdated(bool usable);
};

// Reachability from QNetworkInformation. Without a backend that reports reachability, a path is
// assumed usable once: upload results, not this flag, are the truth.
class SystemNetworkPathSource final : public NetworkPathSource {
    Q_OBJECT
public:
    using NetworkPathSource::NetworkPathSource;
    void start() override;
};

// Watches the network path on the "network.monitor" queue. Every usable update kicks the uploads;
// a change of usability is reported on the main thread.
class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    NetworkMonitor(std::unique_ptr<NetworkPathSource> source, std::function<void()> kick, QObject *parent = nullptr);
    ~NetworkMonitor() override;

    void start();
    bool reachable() const;

signals:
    // On the main thread, only when the usability changed.
    void reachabilityChanged(bool reachable);

private:
    void handlePathUpdate(bool usable);

    std::unique_ptr<NetworkPathSource> m_source;
    std::function<void()> m_kick;
    SerialQueue m_queue{QStringLiteral("network.monitor")};
    mutable QMutex m_lock;
    bool m_reachable = true;
    bool m_started = false;
    bool m_readingFirstPath = false; // only touched on the thread that calls start
};

} // namespace quedra
