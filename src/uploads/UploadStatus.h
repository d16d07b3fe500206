#pragma once

#include "uploads/UploadJob.h"

#include <QObject>
#include <QUrl>

namespace quedra {

// What the coordinator publishes after every change of its queue.
struct UploadSnapshot {
    QList<UploadJob> jobs;
    std::optional<QString> blockedReason;
    std::optional<QString> rootFolderID;
    QHash<QUuid, QString> incidentFolders;
};

// The upload state of one video block as the screens show it.
struct ChunkState {
    enum class Kind { waiting, failed, notQueued, uploading, uploaded };
    Kind kind = Kind::notQueued;
    std::optional<QString> lastError;

    friend bool operator==(const ChunkState &, const ChunkState &) = default;
};

// The screens' view of the upload queue, on the main thread. The coordinator is its only writer,
// apart from the reachability flag that the app sets from the network monitor.
class UploadStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingUploads READ hasPendingUploads NOTIFY jobsChanged)
    Q_PROPERTY(int pendingChunkCount READ pendingChunkCount NOTIFY jobsChanged)
    Q_PROPERTY(QString blockedReason READ blockedReasonText NOTIFY blockedReasonChanged)
    Q_PROPERTY(QUrl rootFolderURL READ rootFolderURLValue NOTIFY rootFolderIDChanged)
    Q_PROPERTY(bool isNetworkReachable READ isNetworkReachable WRITE setNetworkReachable NOTIFY isNetworkReachableChanged)
public:
    using QObject::QObject;

    void apply(const UploadSnapshot &snapshot);

    QList<UploadJob> jobs() const { return m_jobs; }
    std::optional<QString> blockedReason() const { return m_blockedReason; }
    std::optional<QString> rootFolderID() const { return m_rootFolderID; }
    QHash<QUuid, QString> incidentFolders() const { return m_incidentFolders; }

    bool hasPendingUploads() const;
    int pendingChunkCount() const;
    ChunkState chunkState(const QUuid &chunkID) const;
    std::optional<QUrl> folderURL(const QUuid &incidentID) const;
    std::optional<QUrl> rootFolderURL() const;

    bool isNetworkReachable() const { return m_isNetworkReachable; }
    void setNetworkReachable(bool reachable);

    // The Drive web application's address of a folder.
    static QUrl driveFolderLink(const QString &folderID);

signals:
    void jobsChanged();
    void blockedReasonChanged();
    void rootFolderIDChanged();
    void incidentFoldersChanged();
    void isNetworkReachableChanged();
    // After each applied snapshot.
    void changed();

private:
    QString blockedReasonText() const { return m_blockedReason.value_or(QString()); }
    QUrl rootFolderURLValue() const { return rootFolderURL().value_or(QUrl()); }

    QList<UploadJob> m_jobs;
    std::optional<QString> m_blockedReason;
    std::optional<QString> m_rootFolderID;
    QHash<QUuid, QString> m_incidentFolders;
    bool m_isNetworkReachable = true;
};

} // namespace quedra
