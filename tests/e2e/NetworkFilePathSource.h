#pragma once

#include "uploads/NetworkMonitor.h"

#include <QString>
#include <QTimer>

#include <optional>

namespace quedra::test {

// Reachability a test controls from outside the process: the path is unusable while the file holds
// "offline", usable otherwise (also when the file is missing).
class NetworkFilePathSource final : public NetworkPathSource {
    Q_OBJECT
public:
    explicit NetworkFilePathSource(QString path, QObject *parent = nullptr);
    void start() override;

private:
    void poll();

    QString m_path;
    QTimer m_timer;
    std::optional<bool> m_lastUsable;
};

} // namespace quedra::test
