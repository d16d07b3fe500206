/*
 * Holds the latest upload snapshot and answers questions about it, such as what is pending, what
 * blocks the queue and how far a chunk has come. Each snapshot replaces the copied jobs and
 * folders, while problem texts are kept per source and can also be set between snapshots. Answers
 * are worked out on request; chunk lookups go through an index built on first use and dropped with
 * the jobs it points into.
 */
#include "uploads/UploadStatus.h"

#include <algorithm>

namespace quedra {
namespace {

// A block still being written is not waiting for an upload: it streams, or is queued when it closes.
bool isPending(const UploadJob &job)
{
    // The open-block test covers the waiting phase only: a transferring job counts even with
    // blockIsOpen set.
    return (job.phase == UploadJob::Phase::waiting && !job.blockIsOpen) || job.phase == UploadJob::Phase::transferring;
}

} // namespace

void UploadStatus::apply(const UploadSnapshot &snapshot)
{
    m_jobs = snapshot.jobs;
    // Must go before jobsChanged: a slot asking for a chunk's state would otherwise use old
    // positions on the new list, perhaps past its end.
    m_chunkJobPositions.reset();
    emit jobsChanged();
    m_blockedReason = snapshot.blockedReason;
    // A snapshot without a save problem also clears a queueSave text set through setProblem.
    if (snapshot.queueSaveProblem)
        m_problems.insert(ProblemSource::queueSave, *snapshot.queueSaveProblem);
    else
        m_problems.remove(ProblemSource::queueSave);
    emit blockedReasonChanged();
    m_rootFolderID = snapshot.rootFolderID;
    emit rootFolderIDChanged();
    m_incidentFolders = snapshot.incidentFolders;
    emit incidentFoldersChanged();
    // One signal covers the three values, sent only when at least one differs.
    if (m_secondsAtRisk != snapshot.secondsAtRisk || m_bytesAtRisk != snapshot.bytesAtRisk
        || m_isStreaming != snapshot.isStreaming) {
        m_secondsAtRisk = snapshot.secondsAtRisk;
        m_bytesAtRisk = snapshot.bytesAtRisk;
        m_isStreaming = snapshot.isStreaming;
        emit riskChanged();
    }
    // Comes last, when every part is from the new snapshot; slots run directly by the earlier
    // signals can still see old values in later parts.
    emit changed();
}

void UploadStatus::setProblem(ProblemSource source, std::optional<QString> text)
{
    // Also covers clearing a source that has no problem, so repeated reports emit nothing.
    if (problem(source) == text)
        return;
    if (text)
        m_problems.insert(source, *text);
    else
        m_problems.remove(source);
    emit blockedReasonChanged();
    emit changed();
}

std::optional<QString> UploadStatus::problem(ProblemSource source) const
{
    const auto it = m_problems.constFind(source);
    return it == m_problems.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QStringList UploadStatus::blockedReasons() const
{
    QStringList reasons;
    if (const auto reason = blockedReason())
        reasons << *reason;
    return reasons + problems();
}

bool UploadStatus::hasPendingUploads() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), isPending);
}

bool UploadStatus::hasPendingBackgroundWork() const
{
    // Jobs stay pending while the queue is blocked, but a reason that needs the user makes this
    // false.
    return hasPendingUploads() && !(m_blockedReason && needsTheUser(*m_blockedReason));
}

int UploadStatus::pendingChunkCount() const
{
    return static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(), [](const UploadJob &job) {
        return job.kind == UploadJob::Kind::videoChunk && isPending(job);
    }));
}

ChunkState UploadStatus::chunkState(const QUuid &chunkID) const
{
    const auto position = chunkJobPositions().constFind(chunkID);
    if (position == chunkJobPositions().constEnd())
        return {ChunkState::Kind::notQueued, std::nullopt};
    const auto it = m_jobs.cbegin() + *position;
    switch (it->phase) {
    case UploadJob::Phase::done: return {ChunkState::Kind::uploaded, std::nullopt};
    case UploadJob::Phase::transferring: return {ChunkState::Kind::uploading, std::nullopt};
    case UploadJob::Phase::abandoned: return {ChunkState::Kind::failed, it->lastError};
    case UploadJob::Phase::waiting:
        // A retry still waiting shows as failed: attempts 2 gives failed with the last error,
        // attempts 0 gives waiting.
        return {it->attempts > 0 ? ChunkState::Kind::failed : ChunkState::Kind::waiting, it->lastError};
    }
    return {};
}

const QHash<QUuid, qsizetype> &UploadStatus::chunkJobPositions() const
{
    if (!m_chunkJobPositions) {
        m_chunkJobPositions.emplace();
        m_chunkJobPositions->reserve(m_jobs.size());
        for (qsizetype i = 0; i < m_jobs.size(); ++i) {
            const std::optional<QUuid> &chunkID = m_jobs[i].chunkID;
            // When several jobs carry the same chunk id, the first in the list decides its state.
            if (chunkID && !m_chunkJobPositions->contains(*chunkID))
                m_chunkJobPositions->insert(*chunkID, i);
        }
    }
    return *m_chunkJobPositions;
}

std::optional<QUrl> UploadStatus::folderURL(const QUuid &incidentID) const
{
    const auto it = m_incidentFolders.constFind(incidentID);
    if (it == m_incidentFolders.constEnd())
        return std::nullopt;
    return driveFolderLink(*it);
}

std::optional<QUrl> UploadStatus::rootFolderURL() const
{
    if (!m_rootFolderID)
        return std::nullopt;
    return driveFolderLink(*m_rootFolderID);
}

void UploadStatus::setNetworkReachable(bool reachable)
{
    m_isNetworkReachable = reachable;
    emit isNetworkReachableChanged();
}

QUrl UploadStatus::driveFolderLink(const QString &folderID)
{
    QUrl url(QStringLiteral("https://drive.google.com"));
    url.setPath(QStringLiteral("/drive/folders/") + folderID);
    return url;
}

void UploadStatus::setProblemText(ProblemSource source, const QString &text)
{
    setProblem(source, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

} // namespace quedra
