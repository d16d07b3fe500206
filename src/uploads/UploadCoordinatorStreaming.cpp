// Streaming the blocks that are still being written: a session of unknown length per block, fed
// with what the writer made final, and handed to the ordinary job chain when the block closes.

#include "uploads/UploadCoordinator.h"

#include "storage/BlockNames.h"
#include "uploads/UploadJobChanges.h"

#include <QNetworkAccessManager>
#include <QFileInfo>
#include <QTimer>

namespace quedra {
namespace {

// The fragment being written is recorded but not final; it is never longer than this.
constexpr double kUnfinishedFragmentSeconds = 2.0;
// Caps the factor in retryStreamLater: with the default streamRetryDelay of 1000 ms, a stream
// waits 8 s at the longest.
constexpr int kLongestRetryFactor = 8;

bool isPending(const UploadJob &job)
{
    return job.phase == UploadJob::Phase::waiting || job.phase == UploadJob::Phase::transferring;
}

} // namespace

// Registers the block under its relative path, the key that doBlockGrew, streamStep and
// handOverStream look it up by, and starts pumping at once, so the job and the session can exist
// before the first bytes are final.
void UploadCoordinator::doBlockOpened(const Incident &incident, const StreamedBlock &block)
{
    const QString key = m_services.incidents.relativePath(block.filePath);
    // A later block of the incident began: earlier ones that never sent a byte are over (closed
    // and queued, failed, or discarded empty).
    m_streams.removeIf([&](QHash<QString, std::shared_ptr<StreamingUpload>>::iterator entry) {
        const StreamingUpload &other = *entry.value();
        return other.block().incidentID == block.incidentID && other.block().index < block.index && !other.jobID
            && !other.isPumping;
    });
    auto stream = std::make_shared<StreamingUpload>(block);
    stream->folderName = incident.driveFolderName;
    stream->lastProgressAt = QDateTime::currentDateTimeUtc();
    m_streams.insert(key, stream);
    publish();
    pumpStream(stream);
}

void UploadCoordinator::doBlockGrew(const StreamedBlock &block)
{
    // A block that was never opened here, or whose stream has already left the table, is ignored.
    const std::shared_ptr<StreamingUpload> stream = m_streams.value(m_services.incidents.relativePath(block.filePath));
    if (!stream)
        return;
    stream->grew(block);
    stream->lastProgressAt = QDateTime::currentDateTimeUtc();
    if (stream->jobID) {
        // Changed in memory only: the new length reaches the queue file with the next save, which
        // spares a write for each fragment.
        if (UploadJob *job = findJob(*stream->jobID))
            job->mediaSeconds = stream->block().finalSeconds;
    }
    publish();
    pumpStream(stream);
}

// Gives every known stream another chance to send. Those already pumping, closed or waiting for a
// retry return at once from pumpStream.
void UploadCoordinator::startStreams()
{
    for (const std::shared_ptr<StreamingUpload> &stream : std::as_const(m_streams))
        pumpStream(stream);
}

// Runs steps of one stream until one reports that it has to wait. The stream is taken by value so
// that it outlives its removal from m_streams while the coroutine is suspended.
QCoro::Task<> UploadCoordinator::pumpStream(std::shared_ptr<StreamingUpload> stream)
{
    if (stream->isPumping || stream->isClosed || stream->awaitsRetry || !m_streamingEnabled)
        co_return;
    // Set before the first co_await: doBlockGrew may call in again while this pump is suspended,
    // and two pumps would send the same bytes twice.
    stream->isPumping = true;
    if (stream->jobID)
        m_running.insert(*stream->jobID);
    const std::optional<UploadBlock> blocked = co_await uploadBlockedReason();
    if (!blocked) {
        network();
        while (co_await streamStep(stream)) {
        }
    }
    stream->isPumping = false;
    // The id is tested again because streamStep may have created the job during this pump and put
    // it into m_running itself.
    if (stream->jobID)
        m_running.remove(*stream->jobID);
    // The block closed while an exchange was under way. The handover waits until here, so the
    // ordinary job never uses the session at the same time as the stream.
    if (stream->isClosed) {
        handOverStream(stream);
        co_return;
    }
    publish();
    if (!isBusy())
        emit idle();
}

// Does the first thing still lacking: create the job, open the session, ask how far the session
// got, or send the next chunk. True asks pumpStream for another step straight away. Each co_await
// lets other operations change the queue, so stream and job are checked again after it.
QCoro::Task<bool> UploadCoordinator::streamStep(std::shared_ptr<StreamingUpload> stream)
{
    if (stream->isClosed || !m_streamingEnabled)
        co_return false;
    const QString key = m_services.incidents.relativePath(stream->block().filePath);
    // Pointers are compared, not just keys, because another stream may have been registered for
    // the same path.
    if (m_streams.value(key) != stream)
        co_return false; // the incident was forgotten meanwhile
    const QDateTime now = QDateTime::currentDateTimeUtc();

    if (!stream->jobID) {
        UploadJob job;
        job.id = QUuid::createUuid();
        job.kind = UploadJob::Kind::videoChunk;
        job.incidentID = stream->block().incidentID;
        job.chunkIndex = stream->block().index;
        job.folderName = stream->folderName;
        job.relativePath = key;
        // The name the block gets once closed, from the same start date.
        job.remoteName = chunkRemoteName(stream->block().index, stream->block().startedAt);
        job.mimeType = QStringLiteral("video/quicktime");
        job.createdAt = now;
        // Keeps the passes away from the job while the stream owns it. It is saved before any
        // request goes out, so a killed process leaves a job that openBlockJob can find.
        job.blockIsOpen = true;
        job.mediaSeconds = stream->block().finalSeconds;
        m_state.jobs.append(job);
        stream->jobID = job.id;
        m_running.insert(job.id);
        save();
        publish();
    }
    const QUuid id = *stream->jobID;
    UploadJob *job = findJob(id);
    if (!job) {
        m_streams.remove(key);
        co_return false;
    }

    if (!job->sessionURL) {
        // Copied before the wait: the job pointer points into m_state.jobs and may dangle once
        // that list changes, which is why findJob runs again afterwards.
        const QUuid incidentID = job->incidentID;
        const QString folderName = job->folderName;
        const Result<QString> folder = co_await incidentFolderID(incidentID, folderName);
        if (!folder) {
            retryStreamLater(stream, folder.failure());
            co_return false;
        }
        job = findJob(id);
        if (!job || stream->isClosed)
            co_return false;
        const QString name = job->remoteName;
        const QString folderID = *folder;
        const QString mimeType = job->mimeType;
        // The block is still growing, so the session is opened without a total size, and
        // sessionSize stays empty below.
        const Result<QUrl> session = co_await m_drive->startUploadSession(name, folderID, mimeType, DriveAPI::kUnknownSize);
        if (!session) {
            retryStreamLater(stream, session.failure());
            co_return false;
        }
        stream->setConfirmedBytes(0);
        stream->needsStatusQuery = false;
        updateJob(id, [&](UploadJob &j) {
            j.sessionURL = *session;
            j.sessionSize.reset();
            j.confirmedBytes = 0;
            j.confirmedSeconds = 0;
        });
        co_return true;
    }

    const QUrl session = *job->sessionURL;
    const QString mimeType = job->mimeType;
    StreamingUpload::Outcome outcome;
    if (stream->needsStatusQuery) {
        outcome = co_await stream->queryStatus(*m_drive, session);
    } else {
        // No length means there is nothing to send yet; the pump ends and the next doBlockGrew
        // starts it again.
        const std::optional<qint64> length = stream->nextChunkLength();
        if (!length)
            co_return false;
        const qint64 chunk = *length;
        outcome = co_await stream->sendChunk(network(), session, mimeType, chunk);
    }
    // The job was removed during the exchange, so its outcome has nowhere to go.
    if (!findJob(id))
        co_return false;

    switch (outcome.kind) {
    case StreamingUpload::Outcome::Kind::confirmed: {
        // Never counts more than the writer declared final, which keeps the subtraction in
        // fillRisk from going negative. With 800 bytes final and 900 reported, 800 are held.
        const qint64 held = std::min(outcome.confirmedBytes, stream->block().finalBytes);
        stream->setConfirmedBytes(held);
        stream->needsStatusQuery = false;
        // Any confirmed answer starts the retry delays again from the shortest.
        stream->failures = 0;
        const double seconds = stream->secondsHeldBy(held);
        updateJob(id, [&](UploadJob &j) {
            j.confirmedBytes = held;
            j.confirmedSeconds = seconds;
            j.lastError.reset();
        });
        co_return true;
    }
    case StreamingUpload::Outcome::Kind::expired:
        // Nothing of an unfinished session is a Drive file yet: a new one starts from byte 0.
        stream->setConfirmedBytes(0);
        stream->needsStatusQuery = false;
        updateJob(id, [&](UploadJob &j) {
            UploadJobChanges::clearSession(j);
            j.confirmedBytes = 0;
            j.confirmedSeconds = 0;
            j.lastError = UploadJobChanges::kSessionExpiredText;
        });
        // Twice in a row is no longer an expired session but a server that refuses it.
        if (++stream->failures > 1) {
            // The first expiry raises failures from 0 to 1 and goes on at once. A second without a
            // confirmed answer between them makes it 2, so the wait is four times the base delay.
            // A failed exchange just before an expiry counts in the same way.
            retryStreamLater(stream, Failure(DriveError::http(404)));
            co_return false;
        }
        co_return true;
    case StreamingUpload::Outcome::Kind::failed:
        break;
    }
    const Failure failure = *outcome.failure;
    const DriveError *drive = failure.driveError();
    // 408 and 429 are passing conditions, so they keep the session and take the status query path
    // below, like a 5xx or a failure that is no HTTP error.
    if (drive && drive->kind == DriveError::Kind::http && drive->status >= 400 && drive->status < 500
        && drive->status != 408 && drive->status != 429) {
        // A 4xx on a session means it has to be started again.
        stream->setConfirmedBytes(0);
        updateJob(id, [&](UploadJob &j) {
            UploadJobChanges::clearSession(j);
            j.confirmedBytes = 0;
            j.confirmedSeconds = 0;
        });
    } else {
        // Cut or refused with a 5xx: the session tells how far it got before anything is resent.
        stream->needsStatusQuery = true;
    }
    retryStreamLater(stream, failure);
    co_return false;
}

void UploadCoordinator::retryStreamLater(const std::shared_ptr<StreamingUpload> &stream, const Failure &failure)
{
    // Failures of 0, 1, 2 and 3 give factors 1, 2, 4 and 8. The inner limit also bounds the shift,
    // however long the failures go on.
    const int factor = std::min(1 << std::min(stream->failures, 3), kLongestRetryFactor);
    ++stream->failures;
    if (stream->jobID)
        updateJob(*stream->jobID, [&](UploadJob &j) { j.lastError = failure.description(); });
    // Until the timer clears this, pumpStream refuses the stream, so a growing block cannot cut
    // the delay short.
    stream->awaitsRetry = true;
    // The timer must not keep a dropped stream alive; if it is gone by then, nothing happens.
    std::weak_ptr<StreamingUpload> weak = stream;
    QTimer::singleShot(m_services.streamRetryDelay * factor, this, [this, weak] {
        if (const std::shared_ptr<StreamingUpload> again = weak.lock()) {
            again->awaitsRetry = false;
            if (again->isClosed && !again->isPumping)
                return; // handed over already
            pumpStream(again);
        }
    });
}

// Takes the stream out of the table and frees its job for the passes. Called by pumpStream once no
// exchange is under way.
void UploadCoordinator::handOverStream(const std::shared_ptr<StreamingUpload> &stream)
{
    const QString key = m_services.incidents.relativePath(stream->block().filePath);
    if (m_streams.value(key) == stream)
        m_streams.remove(key);
    if (stream->jobID) {
        if (UploadJob *job = findJob(*stream->jobID)) {
            job->blockIsOpen = false;
            // With a session, Drive is asked what it holds before the rest is sent; without one
            // there is nothing to ask.
            job->needsStatusQuery = job->sessionURL.has_value();
            job->phase = UploadJob::Phase::waiting;
            job->notBefore.reset();
        }
    }
    save();
    publish();
    // No pass could start the job while it was open, so one is asked for now.
    startProcessing();
}

// Either the index or the path is enough for a match within the incident. A job that already has
// its chunkID is skipped, so a block is matched once. The pointer holds only until the job list
// changes.
UploadJob *UploadCoordinator::openBlockJob(const QUuid &incidentID, qint64 index, const QString &relativePath)
{
    const auto it = std::find_if(m_state.jobs.begin(), m_state.jobs.end(), [&](const UploadJob &job) {
        return job.blockIsOpen && !job.chunkID && job.incidentID == incidentID
            && (job.chunkIndex == index || job.relativePath == relativePath);
    });
    return it == m_state.jobs.end() ? nullptr : &*it;
}

// Gives the job the finished block's identity and duration. blockIsOpen is left untouched here;
// handOverStream clears it.
void UploadCoordinator::closeOpenBlockJob(UploadJob &job, const IncidentChunk &chunk)
{
    job.chunkID = chunk.id;
    job.chunkIndex = chunk.index;
    job.mediaSeconds = chunk.duration;
    // The rest goes through the session the stream used, after asking it how far it got.
    job.needsStatusQuery = job.sessionURL.has_value();
    job.phase = UploadJob::Phase::waiting;
    job.notBefore.reset();
}

// Adds up what would be lost with the device: closed blocks from their jobs, open ones from their
// streams. It adds to the snapshot's values, so they must start at zero.
void UploadCoordinator::fillRisk(UploadSnapshot &snapshot) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const UploadJob &job : std::as_const(m_state.jobs)) {
        // Open blocks are left to the second loop, or they would count twice.
        if (job.kind != UploadJob::Kind::videoChunk || job.blockIsOpen || !isPending(job))
            continue;
        // A file of 10 MB with 6 MB confirmed adds 4 MB. Without a local file only the seconds are
        // added.
        if (const std::optional<QString> path = localFile(job))
            snapshot.bytesAtRisk += std::max<qint64>(QFileInfo(*path).size() - job.confirmedBytes.value_or(0), 0);
        snapshot.secondsAtRisk += std::max(job.mediaSeconds.value_or(0) - job.confirmedSeconds.value_or(0), 0.0);
    }
    for (const std::shared_ptr<StreamingUpload> &stream : std::as_const(m_streams)) {
        const StreamedBlock &block = stream->block();
        if (block.finalBytes == 0)
            continue; // nothing written for good yet; a block that stays so is discarded empty
        // Estimates the fragment being recorded from the time since the last progress: 0.7 s ago
        // adds 0.7 s, 5 s ago adds only 2 s.
        const double unfinished =
            stream->isClosed ? 0 : std::min(stream->lastProgressAt.msecsTo(now) / 1000.0, kUnfinishedFragmentSeconds);
        snapshot.bytesAtRisk += block.finalBytes - stream->confirmedBytes();
        // With 12 s final, 9 s held by Drive and 0.7 s unfinished, 3.7 s are at risk.
        snapshot.secondsAtRisk += block.finalSeconds - stream->secondsHeldBy(stream->confirmedBytes()) + unfinished;
        if (!stream->isClosed && stream->jobID && !m_blockedReason && m_streamingEnabled) {
            const auto job = std::find_if(m_state.jobs.cbegin(), m_state.jobs.cend(),
                                          [&](const UploadJob &j) { return j.id == *stream->jobID; });
            // One open block with a session is enough, even if it is waiting for bytes just now.
            snapshot.isStreaming = snapshot.isStreaming || (job != m_state.jobs.cend() && job->sessionURL);
        }
    }
}

} // namespace quedra
