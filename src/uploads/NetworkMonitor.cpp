#include "uploads/NetworkMonitor.h"

#include <QMetaObject>
#include <QNetworkInformation>
#include <QPointer>

namespace quedra {

void SystemNetworkPathSource::start()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        emit pathUpdated(true);
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    const auto report = [this](QNetworkInformation::Reachability reachability) {
        emit pathUpdated(reachability == QNetworkInformation::Reachability::Online
                         || reachability == QNetworkInformation::Reachability::Site
                         || reachability == QNetworkInformation::Reachability::Unknown);
    };
    connect(information, &QNetworkInformation::reachabilityChanged, this, report);
    report(information->reachability());
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkPathSource> source, std::function<void()> kick, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_kick(std::move(kick))
{
}

NetworkMonitor::~NetworkMonitor()
{
    // No update may run on the queue against a half-destroyed monitor.
    m_source.reset();
    m_queue.sync([] {});
}

void NetworkMonitor::start()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_started)
            return;
        m_started = true;
    }
    QPointer<NetworkMonitor> weak(this);
    connect(m_source.get(), &NetworkPathSource::pathUpdated, m_source.get(), [this, weak](bool usable) {
        if (m_readingFirstPath) {
            handlePathUpdate(usable);
            return;
        }
        m_queue.async([weak, usable] {
            if (weak)
                weak->handlePathUpdate(usable);
        });
    }, Qt::DirectConnection);
    // The path a source knows at once is applied before start returns: an upload pass started
    // right after launch must not take a network that was never reported for a reachable one.
    m_readingFirstPath = true;
    m_source->start();
    m_readingFirstPath = false;
}

bool NetworkMonitor::reachable() const
{
    QMutexLocker locker(&m_lock);
    return m_reachable;
}

void NetworkMonitor::handlePathUpdate(bool usable)
{
    bool old = false;
    {
        QMutexLocker locker(&m_lock);
        old = m_reachable;
        m_reachable = usable;
    }
    if (usable && m_kick)
        m_kick();
    if (old != usable)
        QMetaObject::invokeMethod(this, [this, usable] { emit reachabilityChanged(usable); }, Qt::QueuedConnection);
}

} // namespace quedra
