/*
 * Applies the outcome of an attempt to the job in memory; saving and publishing are left to the
 * caller. Back in waiting, a job is held by notBefore and keeps its session unless clearSession
 * runs, so a retry can resume.
 */
#include "uploads/UploadJobChanges.h"

#include <algorithm>

namespace quedra::UploadJobChanges {

qint64 backoffSeconds(qint64 attempts)
{
    // Clamping the shift to 7 keeps a large count from overflowing; there 5 << 7 = 640 is cut to
    // 600.
    return std::min<qint64>(5LL << std::clamp<qint64>(attempts, 0, 7), 600);
}

void markUploaded(UploadJob &job, const std::optional<QString> &fileID, const QDateTime &now)
{
    job.backgroundTaskID.reset();
    if (fileID)
        job.remoteFileID = fileID;
    clearSession(job);
    job.attempts = 0;
    job.notBefore.reset();
    job.lastError.reset();
    job.uploadedAt = now;
    // The log grew during its upload: it goes round again, and the kept remoteFileID makes that an
    // update.
    if (job.kind == UploadJob::Kind::locationLog && job.contentChanged) {
        job.contentChanged = false;
        job.phase = UploadJob::Phase::waiting;
    } else {
        job.phase = UploadJob::Phase::done;
    }
}

void recordFailure(UploadJob &job, const QString &text, const QDateTime &now)
{
    job.phase = UploadJob::Phase::waiting;
    job.backgroundTaskID.reset();
    job.attempts += 1;
    job.notBefore = now.addSecs(backoffSeconds(job.attempts));
    job.lastError = text;
}

void markOffline(UploadJob &job, const QDateTime &now)
{
    job.phase = UploadJob::Phase::waiting;
    job.backgroundTaskID.reset();
    // Being offline leaves attempts alone, so the back-off does not grow.
    job.needsStatusQuery = job.sessionURL.has_value();
    job.lastError = kOfflineText;
    job.notBefore = now.addSecs(5);
}

void setPhaseAfterError(UploadJob &job, UploadJob::Phase phase, const QString &text)
{
    job.phase = phase;
    job.backgroundTaskID.reset();
    job.lastError = text;
}

void clearSession(UploadJob &job)
{
    job.sessionURL.reset();
    job.sessionSize.reset();
    job.needsStatusQuery = false;
}

void rearm(UploadJob &job)
{
    job.phase = UploadJob::Phase::waiting;
    clearSession(job);
    job.attempts = 0;
    job.notBefore.reset();
}

} // namespace quedra::UploadJobChanges
