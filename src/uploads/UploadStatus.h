#pragma once

#include <QObject>

namespace quedra {

// The screens' view of the upload queue. The coordinator is its only writer, apart from
// the reachability flag that the app sets from the network monitor.
class UploadStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingUploads READ hasPendingUploads NOTIFY changed)
    Q_PROPERTY(bool isNetworkReachable READ isNetworkReachable WRITE setNetworkReachable NOTIFY isNetworkReachableChanged)
public:
    using QObject::QObject;

    bool hasPendingUploads() const { return m_pendingJobCount > 0; }
    bool isNetworkReachable() const { return m_isNetworkReachable; }
    void setNetworkReachable(bool reachable);

    // Applies the coordinator's latest count of waiting or transferring jobs, then notifies.
    void applyPendingJobCount(int count);

signals:
    // After each applied snapshot.
    void changed();
    void isNetworkReachableChanged();

private:
    int m_pendingJobCount = 0;
    bool m_isNetworkReachable = true;
};

} // namespace quedra
