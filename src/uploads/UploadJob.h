#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quedra {

// One upload of one local file into one Drive folder.
//
//   (new) -> waiting -> transferring -> waiting -> done
//                 \-> abandoned (local file gone)      done -> waiting (route log re-armed)
struct UploadJob {
    enum class Kind { videoChunk, locationLog };
    enum class Phase { waiting, transferring, done, abandoned };

    QUuid id;
    // The kind, phase and flags sit together, without padding between them: a long history holds
    // tens of thousands of jobs.
    Kind kind = Kind::videoChunk;
    Phase phase = Phase::waiting;
    bool needsStatusQuery = false;
    bool contentChanged = false;
    // A block still being written: only its streaming upload sends bytes, and no pass starts it.
    bool blockIsOpen = false;
    QUuid incidentID;
    std::optional<QUuid> chunkID;
    std::optional<qint64> chunkIndex;
    QString folderName;
    QString relativePath;
    QString remoteName;
    QString mimeType;
    QDateTime createdAt;
    std::optional<QUrl> sessionURL;
    std::optional<qint64> sessionSize;
    std::optional<QString> remoteFileID;
    qint64 attempts = 0;
    std::optional<QDateTime> notBefore;
    std::optional<QString> lastError;
    std::optional<qint64> backgroundTaskID;
    std::optional<QDateTime> uploadedAt;
    // What Drive confirmed holding of a streamed block, and how many seconds of media those bytes hold.
    std::optional<qint64> confirmedBytes;
    std::optional<double> confirmedSeconds;
    // The block's seconds of media (final so far, while it is open).
    std::optional<double> mediaSeconds;

    friend bool operator==(const UploadJob &, const UploadJob &) = default;
};

QString kindText(UploadJob::Kind kind);
QString phaseText(UploadJob::Phase phase);
std::optional<UploadJob::Kind> kindFromText(const QString &text);
std::optional<UploadJob::Phase> phaseFromText(const QString &text);

// The whole persisted queue: cached Drive folder ids and every job in the order it was added.
struct UploadQueueState {
    std::optional<QString> rootFolderID;
    QHash<QUuid, QString> incidentFolders;
    QList<UploadJob> jobs;

    friend bool operator==(const UploadQueueState &, const UploadQueueState &) = default;
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::UploadJob)
