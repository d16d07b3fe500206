#include "NetworkFilePathSource.h"

#include <QFile>

namespace quedra::test {

NetworkFilePathSource::NetworkFilePathSource(QString path, QObject *parent)
    : NetworkPathSource(parent), m_path(std::move(path))
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &NetworkFilePathSource::poll);
}

void NetworkFilePathSource::start()
{
    poll();
    m_timer.start();
}

void NetworkFilePathSource::poll()
{
    QFile file(m_path);
    const bool usable = !file.open(QIODevice::ReadOnly) || file.readAll().trimmed() != "offline";
    // The system source reports every path update; repeating an unchanged state would kick the
    // uploads ten times a second.
    if (m_lastUsable == usable)
        return;
    m_lastUsable = usable;
    emit pathUpdated(usable);
}

} // namespace quedra::test
