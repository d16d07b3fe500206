#pragma once

#include <QObject>

namespace quedra::transferd {

// Whether a network path is usable for a background processing launch: the system's reachability
// where a backend loads, else assumed usable (uploads themselves are the real test).
class NetworkPath : public QObject {
    Q_OBJECT
public:
    explicit NetworkPath(bool askSystem, QObject *parent = nullptr);

    bool isUsable() const;

Q_SIGNALS:
    void usabilityChanged();
};

} // namespace quedra::transferd
