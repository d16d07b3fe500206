#pragma once

#include "drive/DriveAPI.h"
#include "drive/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace quedra {

// A block while the capture pipeline writes it, as the upload side hears of it.
struct StreamedBlock {
    QUuid incidentID;
    qint64 index = 0;
    QString filePath;
    QDateTime startedAt;
    qint64 finalBytes = 0;      // on disk, never rewritten
    double finalSeconds = 0;    // of media, held by those bytes
};

// The upload of one block while it is being written: the bytes the writer made final go to a Drive
// session of unknown length in chunks of whole 256 KiB multiples, one PUT at a time; the coordinator
// owns the job, this keeps what the block and Drive have said and speaks the session's two requests.
//
//   no session --session opened--> streaming --chunk sent, 308--> streaming
//                                      |  \--cut / 5xx--> needs status query --308--> streaming
//                                      \--404 / other 4xx--> no session (again from byte 0)
class StreamingUpload {
public:
    // What one exchange with the session came to.
    struct Outcome {
        enum class Kind { confirmed, expired, failed };
        Kind kind = Kind::failed;
        qint64 confirmedBytes = 0;          // confirmed: what the session holds now
        std::optional<Failure> failure;     // failed: a cut, an error status or a local read failure
    };

    static constexpr qint64 kMaximumChunk = 8 * DriveAPI::kChunkGranularity;

    explicit StreamingUpload(StreamedBlock opened);

    const StreamedBlock &block() const { return m_block; }
    // More of the block became final; earlier or equal reports are ignored.
    void grew(const StreamedBlock &progress);

    QString folderName;       // the incident's Drive folder
    std::optional<QUuid> jobID;
    bool isPumping = false;
    bool awaitsRetry = false;   // a session request is under way
    bool isClosed = false;    // the block's result arrived: what is left goes with its total
    bool needsStatusQuery = false;
    int failures = 0;
    QDateTime lastProgressAt; // when the last growth arrived, on the coordinator's clock

    qint64 confirmedBytes() const { return m_confirmed; }
    void setConfirmedBytes(qint64 bytes) { m_confirmed = bytes; }
    // The seconds of media held by the first `bytes` of the block, as far as its growth tells.
    double secondsHeldBy(qint64 bytes) const;
    // The next chunk to send: from the confirmed offset, the whole 256 KiB multiples of what is final
    // (at most kMaximumChunk). Nothing when less than 256 KiB is waiting.
    std::optional<qint64> nextChunkLength() const;

    // Sends bytes [confirmed, confirmed + length) of the block's file as a chunk of unknown total.
    QCoro::Task<Outcome> sendChunk(QNetworkAccessManager &network, QUrl session, QString contentType, qint64 length);
    // Asks the session how much it holds ("bytes */*").
    QCoro::Task<Outcome> queryStatus(const DriveAPI &drive, QUrl session);

private:
    struct Step {
        qint64 bytes;
        double seconds;
    };
    StreamedBlock m_block;
    QList<Step> m_growth;
    qint64 m_confirmed = 0;
};

} // namespace quedra
