#include "uploads/UploadStatus.h"

namespace quedra {

void UploadStatus::setNetworkReachable(bool reachable)
{
    if (m_isNetworkReachable == reachable)
        return;
    m_isNetworkReachable = reachable;
    emit isNetworkReachableChanged();
}

void UploadStatus::applyPendingJobCount(int count)
{
    m_pendingJobCount = count;
    emit changed();
}

} // namespace quedra
