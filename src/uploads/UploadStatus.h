#pragma once

#include "uploads/UploadBlock.h"
#include "uploads/UploadJob.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace quedra {

// What the coordinator publishes after every change of its queue.
struct UploadSnapshot {
    QList<UploadJob> jobs;
    std::optional<UploadBlock> blockedReason;
    std::optional<QString> rootFolderID;
    QHash<QUuid, QString> incidentFolders;
    // Why the queue could not be written the last time it was saved; nothing when it was.
    std::optional<QString> queueSaveProblem = std::nullopt;
    // Recorded media and bytes Drive has not confirmed yet, the open blocks included.
    double secondsAtRisk = 0;
    qint64 bytesAtRisk = 0;
    // Some open block is sending its bytes as they are written.
    bool isStreaming = false;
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
    Q_PROPERTY(QStringList blockedReasons READ blockedReasons NOTIFY blockedReasonChanged)
    Q_PROPERTY(QUrl rootFolderURL READ rootFolderURLValue NOTIFY rootFolderIDChanged)
    Q_PROPERTY(double secondsAtRisk READ secondsAtRisk NOTIFY riskChanged)
    Q_PROPERTY(qint64 bytesAtRisk READ bytesAtRisk NOTIFY riskChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY riskChanged)
    Q_PROPERTY(bool isNetworkReachable READ isNetworkReachable WRITE setNetworkReachable NOTIFY isNetworkReachableChanged)
public:
    // Things outside the upload pass that keep evidence from being safe or from reaching Drive.
    enum class ProblemSource { queueSave, incidentSave, keychain, transferAgent };
    Q_ENUM(ProblemSource)

    using QObject::QObject;

    void apply(const UploadSnapshot &snapshot);

    QList<UploadJob> jobs() const { return m_jobs; }
    std::optional<UploadBlock> blockedBy() const { return m_blockedReason; }
    std::optional<QString> blockedReason() const
    {
        return m_blockedReason ? std::optional<QString>(uploadBlockText(*m_blockedReason)) : std::nullopt;
    }
    std::optional<QString> rootFolderID() const { return m_rootFolderID; }
    QHash<QUuid, QString> incidentFolders() const { return m_incidentFolders; }

    // The problem of one source, with its Spanish text; nothing clears it.
    void setProblem(ProblemSource source, std::optional<QString> text);
    // The same, where an empty text means the source has no problem.
    void setProblemText(ProblemSource source, const QString &text);
    std::optional<QString> problem(ProblemSource source) const;
    // Every problem's text, in source order.
    QStringList problems() const { return m_problems.values(); }
    // Every reason to show: the upload pass's own first, then each problem in source order.
    QStringList blockedReasons() const;

    bool hasPendingUploads() const;
    // Pending uploads that time in the background could send: none while only the user can lift
    // what blocks them.
    bool hasPendingBackgroundWork() const;
    int pendingChunkCount() const;
    ChunkState chunkState(const QUuid &chunkID) const;
    std::optional<QUrl> folderURL(const QUuid &incidentID) const;
    std::optional<QUrl> rootFolderURL() const;

    bool isNetworkReachable() const { return m_isNetworkReachable; }
    void setNetworkReachable(bool reachable);

    // Recorded media time and bytes Drive has not confirmed yet, the block being written included.
    double secondsAtRisk() const { return m_secondsAtRisk; }
    qint64 bytesAtRisk() const { return m_bytesAtRisk; }
    // The block being written goes to Drive as it grows.
    bool isStreaming() const { return m_isStreaming; }

    // The Drive web application's address of a folder.
    static QUrl driveFolderLink(const QString &folderID);

signals:
    void jobsChanged();
    void blockedReasonChanged();
    void rootFolderIDChanged();
    void incidentFoldersChanged();
    void isNetworkReachableChanged();
    void riskChanged();
    // After each applied snapshot and each change of a problem.
    void changed();

private:
    QString blockedReasonText() const { return blockedReason().value_or(QString()); }
    QUrl rootFolderURLValue() const { return rootFolderURL().value_or(QUrl()); }

    // The position in m_jobs of each video block's first job, made when first asked after a snapshot:
    // the screens ask for every block of a long history.
    const QHash<QUuid, qsizetype> &chunkJobPositions() const;

    QList<UploadJob> m_jobs;
    mutable std::optional<QHash<QUuid, qsizetype>> m_chunkJobPositions;
    std::optional<UploadBlock> m_blockedReason;
    // A QMap keeps its keys in enumeration order: the order problems are shown in.
    QMap<ProblemSource, QString> m_problems;
    std::optional<QString> m_rootFolderID;
    QHash<QUuid, QString> m_incidentFolders;
    bool m_isNetworkReachable = true;
    double m_secondsAtRisk = 0;
    qint64 m_bytesAtRisk = 0;
    bool m_isStreaming = false;
};

} // namespace quedra
