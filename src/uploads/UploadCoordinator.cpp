#include "uploads/UploadCoordinator.h"

#include "drive/UploadRule.h"
#include "uploads/UploadJobChanges.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>

#include <algorithm>

namespace quedra {

UploadCoordinator::UploadCoordinator(UploadCoordinatorServices services)
    : m_services(std::move(services))
    , m_queueFile(m_services.dataDirectory)
    , m_parts(m_services.dataDirectory)
    , m_state(m_queueFile.loadQueueState())
    , m_retryTimer(new QTimer(this))
{
    qRegisterMetaType<UploadSnapshot>();
    // The queue file is only the user's, but a session URL is the credential of every byte sent to
    // it: one the rule does not allow for these endpoints (another endpoint's, or written by
    // someone else) is never asked or sent to; its job opens a new session.
    for (UploadJob &job : m_state.jobs) {
        if (job.sessionURL && !isAllowedSessionURL(*job.sessionURL, m_services.endpoints.uploadFiles)) {
            UploadJobChanges::clearSession(job);
            if (job.confirmedBytes)
                job.confirmedBytes = 0;
            if (job.confirmedSeconds)
                job.confirmedSeconds = 0;
        }
    }
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { startProcessing(); });
}

UploadCoordinator::~UploadCoordinator() = default;

template <typename Work>
void UploadCoordinator::post(Work work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void UploadCoordinator::enqueueChunk(Incident incident, IncidentChunk chunk)
{
    post([this, incident = std::move(incident), chunk = std::move(chunk)] { doEnqueueChunk(incident, chunk); });
}

void UploadCoordinator::enqueueLocationLog(Incident incident)
{
    post([this, incident = std::move(incident)] { doEnqueueLocationLog(incident); });
}

void UploadCoordinator::kick()
{
    post([this] { startProcessing(); });
}

void UploadCoordinator::retryNow()
{
    post([this] { doRetryNow(); });
}

void UploadCoordinator::forgetIncident(QUuid incidentID)
{
    post([this, incidentID] { doForgetIncident(incidentID); });
}

void UploadCoordinator::reconcileAfterLaunch(QList<Incident> stored)
{
    post([this, stored = std::move(stored)] { doReconcileAfterLaunch(stored); });
}

void UploadCoordinator::whenSettled(std::chrono::milliseconds budget, std::function<void()> then)
{
    // Posted like every other entry point, so it runs after the completions delivered before it.
    post([this, budget, then = std::move(then)] { doWhenSettled(budget, then); });
}

void UploadCoordinator::blockOpened(Incident incident, StreamedBlock block)
{
    post([this, incident = std::move(incident), block = std::move(block)] { doBlockOpened(incident, block); });
}

void UploadCoordinator::blockGrew(StreamedBlock block)
{
    post([this, block = std::move(block)] { doBlockGrew(block); });
}

void UploadCoordinator::setStreamingEnabled(bool enabled)
{
    post([this, enabled] {
        m_streamingEnabled = enabled;
        if (enabled)
            startStreams();
    });
}

void UploadCoordinator::handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                                             std::optional<Failure> error)
{
    post([=, this] { doHandleTaskCompletion(jobID, taskID, status, body, error); });
}

UploadJob UploadCoordinator::makeJob(const Incident &incident, UploadJob::Kind kind,
                                     const std::optional<IncidentChunk> &chunk) const
{
    UploadJob job;
    job.id = QUuid::createUuid();
    job.kind = kind;
    job.incidentID = incident.id;
    job.folderName = incident.driveFolderName;
    job.createdAt = QDateTime::currentDateTimeUtc();
    const QString directory = m_services.incidents.incidentDirectory(incident.id);
    if (kind == UploadJob::Kind::videoChunk) {
        job.chunkID = chunk->id;
        job.chunkIndex = chunk->index;
        job.relativePath = m_services.incidents.relativePath(directory + QLatin1Char('/') + chunk->fileName);
        job.remoteName = chunk->remoteName;
        job.mimeType = QStringLiteral("video/quicktime");
    } else {
        job.relativePath = m_services.incidents.relativePath(directory + QStringLiteral("/ubicaciones.csv"));
        job.remoteName = QStringLiteral("ubicaciones.csv");
        job.mimeType = QStringLiteral("text/csv");
    }
    return job;
}

void UploadCoordinator::doEnqueueChunk(const Incident &incident, const IncidentChunk &chunk)
{
    const bool known = std::any_of(m_state.jobs.begin(), m_state.jobs.end(),
                                   [&](const UploadJob &job) { return job.chunkID == chunk.id; });
    if (known)
        return;
    UploadJob fresh = makeJob(incident, UploadJob::Kind::videoChunk, chunk);
    const std::shared_ptr<StreamingUpload> stream = m_streams.value(fresh.relativePath);
    if (UploadJob *streamed = openBlockJob(incident.id, chunk.index, fresh.relativePath)) {
        // The block streamed: its Drive session gets the rest, never a second file.
        closeOpenBlockJob(*streamed, chunk);
        if (stream) {
            stream->isClosed = true;
            if (!stream->isPumping)
                handOverStream(stream);
        } else {
            streamed->blockIsOpen = false;
        }
        save();
        publish();
        startProcessing();
        return;
    }
    if (stream)
        m_streams.remove(fresh.relativePath);
    fresh.mediaSeconds = chunk.duration;
    m_state.jobs.append(fresh);
    save();
    publish();
    startProcessing();
}

void UploadCoordinator::doEnqueueLocationLog(const Incident &incident)
{
    const auto it = std::find_if(m_state.jobs.begin(), m_state.jobs.end(), [&](const UploadJob &job) {
        return job.kind == UploadJob::Kind::locationLog && job.incidentID == incident.id;
    });
    if (it == m_state.jobs.end()) {
        m_state.jobs.append(makeJob(incident, UploadJob::Kind::locationLog, std::nullopt));
    } else if (it->phase == UploadJob::Phase::transferring || m_running.contains(it->id)) {
        // The upload under way finishes first; its success re-arms the job.
        it->contentChanged = true;
    } else if (it->phase != UploadJob::Phase::abandoned) {
        UploadJobChanges::rearm(*it);
    }
    save();
    publish();
    startProcessing();
}

QCoro::Task<> UploadCoordinator::doForgetIncident(QUuid incidentID)
{
    QSet<qint64> taskIDs;
    for (const UploadJob &job : std::as_const(m_state.jobs)) {
        if (job.incidentID == incidentID && job.backgroundTaskID)
            taskIDs.insert(*job.backgroundTaskID);
    }
    m_state.jobs.removeIf([&](const UploadJob &job) { return job.incidentID == incidentID; });
    m_streams.removeIf([&](QHash<QString, std::shared_ptr<StreamingUpload>>::iterator it) {
        return it.value()->block().incidentID == incidentID;
    });
    m_state.incidentFolders.remove(incidentID);
    m_unverified.removeIf([&](const Unverified &check) { return check.incident.id == incidentID; });
    save();
    publish();
    co_await m_services.background.cancel(taskIDs);
}

void UploadCoordinator::doRetryNow()
{
    for (UploadJob &job : m_state.jobs) {
        if (job.phase == UploadJob::Phase::waiting)
            job.notBefore.reset();
    }
    save();
    startProcessing();
}

bool UploadCoordinator::hasPendingWork() const
{
    // Blocks still to be checked against Drive become jobs at the next pass that can ask it.
    if (!m_unverified.isEmpty())
        return true;
    return std::any_of(m_state.jobs.begin(), m_state.jobs.end(), [](const UploadJob &job) {
        return (job.phase == UploadJob::Phase::waiting && !job.blockIsOpen)
            || job.phase == UploadJob::Phase::transferring;
    });
}

void UploadCoordinator::startProcessing()
{
    processQueue();
}

QCoro::Task<> UploadCoordinator::processQueue()
{
    if (m_isProcessing) {
        m_needsAnotherPass = true;
        co_return;
    }
    m_isProcessing = true;
    m_needsAnotherPass = false;
    do {
        m_needsAnotherPass = false;
        co_await runPass();
    } while (m_needsAnotherPass);
    m_isProcessing = false;
    publish();
    emit idle();
}

QCoro::Task<std::optional<UploadBlock>> UploadCoordinator::uploadBlockedReason()
{
    if (!m_services.hasClientID)
        co_return UploadBlock::driveNotConfigured;
    const CredentialState credentials = co_await m_services.credentials.credentialState();
    if (!credentials.hasTokens && credentials.needsReauthorization)
        co_return UploadBlock::reauthorizationNeeded;
    if (!credentials.hasTokens)
        co_return UploadBlock::notSignedIn;
    if (!m_services.networkReachable())
        co_return UploadBlock::offline;
    co_return std::nullopt;
}

QCoro::Task<> UploadCoordinator::runPass()
{
    const std::optional<UploadBlock> reason = co_await uploadBlockedReason();
    m_blockedReason = reason;
    if (reason)
        co_return;
    // Uploads are possible again: open blocks that could not stream start now.
    startStreams();
    if (!co_await verifyUnqueued()) {
        scheduleRetry();
        co_return;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<UploadJob> eligible;
    for (const UploadJob &job : std::as_const(m_state.jobs)) {
        if (job.phase == UploadJob::Phase::waiting && !job.blockIsOpen && !m_running.contains(job.id)
            && (!job.notBefore || *job.notBefore <= now))
            eligible.append(job);
    }
    std::stable_sort(eligible.begin(), eligible.end(), [](const UploadJob &a, const UploadJob &b) {
        if (a.kind != b.kind)
            return a.kind == UploadJob::Kind::videoChunk;
        return a.createdAt < b.createdAt;
    });
    const bool appIsActive = m_services.appIsActive();
    for (const UploadJob &job : std::as_const(eligible)) {
        if (m_running.size() > 2)
            break;
        m_running.insert(job.id);
        startJob(job, appIsActive);
    }
    scheduleRetry();
}

void UploadCoordinator::scheduleRetry()
{
    m_retryTimer->stop();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<QDateTime> earliest;
    if (!m_unverified.isEmpty() && m_verifyNotBefore && *m_verifyNotBefore > now)
        earliest = m_verifyNotBefore;
    for (const UploadJob &job : std::as_const(m_state.jobs)) {
        if (job.phase != UploadJob::Phase::waiting || m_running.contains(job.id) || !job.notBefore
            || *job.notBefore <= now)
            continue;
        if (!earliest || *job.notBefore < *earliest)
            earliest = job.notBefore;
    }
    if (!earliest)
        return;
    m_retryTimer->start(std::max<qint64>(now.msecsTo(*earliest), 1000));
}

QCoro::Task<> UploadCoordinator::doReconcileAfterLaunch(QList<Incident> stored)
{
    // Blocks that were streaming when an earlier process ended: the store adopted what of them was
    // whole, and each finishes the session it had; one the store did not adopt has nothing to send.
    // The published snapshot shares the jobs: only a job that changes may copy them.
    bool leftOpen = false;
    for (qsizetype i = m_state.jobs.size() - 1; i >= 0; --i) {
        const UploadJob &seen = std::as_const(m_state.jobs)[i];
        if (!seen.blockIsOpen)
            continue;
        const bool streamsHere = std::any_of(m_streams.cbegin(), m_streams.cend(), [&](const auto &stream) {
            return stream->jobID == seen.id;
        });
        if (streamsHere)
            continue;
        UploadJob &job = m_state.jobs[i];
        leftOpen = true;
        std::optional<IncidentChunk> adopted;
        for (const Incident &incident : std::as_const(stored)) {
            for (const IncidentChunk &chunk : incident.chunks) {
                if (incident.id == job.incidentID && chunk.index == job.chunkIndex)
                    adopted = chunk;
            }
        }
        if (adopted) {
            closeOpenBlockJob(job, *adopted);
            job.blockIsOpen = false;
        } else {
            m_state.jobs.removeAt(i);
        }
    }
    if (leftOpen) {
        save();
        publish();
    }

    // A job's bytes may be with the agent when it is transferring, or when it was handed over and
    // the app ended before the job recorded the task. Otherwise the agent is not asked (nor started).
    const auto mayHaveTask = [this](const UploadJob &job) {
        return job.phase == UploadJob::Phase::transferring
            || (job.phase == UploadJob::Phase::waiting && job.needsStatusQuery && job.sessionURL
                && !m_running.contains(job.id));
    };
    QHash<qint64, QString> active;
    if (std::any_of(m_state.jobs.cbegin(), m_state.jobs.cend(), mayHaveTask)) {
        ++m_reconciling;
        active = co_await m_services.background.activeTasks();
        --m_reconciling;
    }
    // The latest running task started for each job, found by the job id it carries.
    QHash<QString, qint64> taskOfJob;
    for (auto it = active.cbegin(); it != active.cend(); ++it) {
        if (!taskOfJob.contains(it.value()) || taskOfJob.value(it.value()) < it.key())
            taskOfJob.insert(it.value(), it.key());
    }
    bool changed = false;
    // The published snapshot shares the jobs: only a job that changes may copy them.
    for (qsizetype i = 0; i < m_state.jobs.size(); ++i) {
        if (!mayHaveTask(std::as_const(m_state.jobs)[i]))
            continue;
        UploadJob &job = m_state.jobs[i];
        if (job.backgroundTaskID && active.contains(*job.backgroundTaskID))
            continue;
        if (const auto task = taskOfJob.constFind(uuidText(job.id)); task != taskOfJob.cend()) {
            // Its bytes are on their way in a task it never recorded: wait for that task's result
            // rather than start a second upload beside it.
            job.phase = UploadJob::Phase::transferring;
            job.backgroundTaskID = *task;
            changed = true;
            continue;
        }
        if (job.phase != UploadJob::Phase::transferring)
            continue;
        job.phase = UploadJob::Phase::waiting;
        job.backgroundTaskID.reset();
        job.needsStatusQuery = true;
        changed = true;
    }
    if (changed)
        save();

    // A queue that was lost or partly unreadable leaves blocks and route logs without a job. Looked up
    // by id: a long history has tens of thousands of blocks, each with its job.
    QSet<QUuid> chunksSeen;
    QSet<QUuid> routeLogsSeen;
    for (const UploadJob &job : std::as_const(m_state.jobs)) {
        if (job.chunkID)
            chunksSeen.insert(*job.chunkID);
        if (job.kind == UploadJob::Kind::locationLog)
            routeLogsSeen.insert(job.incidentID);
    }
    for (const Unverified &check : std::as_const(m_unverified)) {
        if (check.chunk)
            chunksSeen.insert(check.chunk->id);
        else
            routeLogsSeen.insert(check.incident.id);
    }
    for (const Incident &incident : std::as_const(stored)) {
        for (const IncidentChunk &chunk : incident.chunks) {
            if (!chunksSeen.contains(chunk.id)) {
                chunksSeen.insert(chunk.id);
                m_unverified.append({incident, chunk});
            }
        }
        if (!routeLogsSeen.contains(incident.id) && QFileInfo::exists(m_services.incidents.locationLogPath(incident.id))) {
            routeLogsSeen.insert(incident.id);
            m_unverified.append({incident, std::nullopt});
        }
    }
    publish();
    startProcessing();
}

QCoro::Task<> UploadCoordinator::doHandleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status,
                                                        QByteArray body, std::optional<Failure> error)
{
    UploadJob *job = findJob(jobID);
    if (!job)
        co_return;
    if (job->backgroundTaskID != taskID) {
        // Not the attempt the job waits for (an older one, or one whose id the job never recorded
        // because the app ended in between), yet a file it created is the job's file: recorded, the
        // job replaces that file's content instead of creating a second one.
        const std::optional<QString> created = createdFileID(status, body, error);
        if (created && !job->remoteFileID) {
            job->remoteFileID = created;
            save();
            publish();
        }
        co_return;
    }
    job->backgroundTaskID.reset();
    job->phase = UploadJob::Phase::waiting;
    save();
    publish();
    // Checking a result against the local file takes a while: no pass may start the job meanwhile.
    m_running.insert(jobID);
    if (error)
        handleError(jobID, *error);
    else
        co_await handleResponse(jobID, status.value_or(0), body);
    m_running.remove(jobID);
    startProcessing();
}

QCoro::Task<> UploadCoordinator::doWhenSettled(std::chrono::milliseconds budget, std::function<void()> then)
{
    const QDeadlineTimer deadline(budget);
    co_await processQueue();
    if (!isBusy() || deadline.hasExpired()) {
        then();
        co_return;
    }
    // Plain connections on a context object, not an awaited signal with a timeout: an idle that
    // arrives after such an await timed out reached a waiter that was already gone.
    auto *waiter = new QObject(this);
    const auto settle = [waiter, then, settled = std::make_shared<bool>(false)] {
        if (std::exchange(*settled, true))
            return;
        waiter->deleteLater();
        then();
    };
    connect(this, &UploadCoordinator::idle, waiter, [this, settle] {
        if (!isBusy())
            settle();
    });
    QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)), waiter, settle);
}

std::optional<QString> UploadCoordinator::createdFileID(std::optional<int> status, const QByteArray &body,
                                                       const std::optional<Failure> &error)
{
    if (error || (status != 200 && status != 201))
        return std::nullopt;
    return StoredFile::fromJson(body).id;
}

UploadJob *UploadCoordinator::findJob(const QUuid &id)
{
    const auto it = std::find_if(m_state.jobs.begin(), m_state.jobs.end(),
                                 [&](const UploadJob &job) { return job.id == id; });
    return it == m_state.jobs.end() ? nullptr : &*it;
}

void UploadCoordinator::save()
{
    // The state in memory stays authoritative; the reason reaches the status until a save succeeds.
    m_saveProblem = m_queueFile.save(m_state);
}

void UploadCoordinator::publish()
{
    UploadSnapshot snapshot{m_state.jobs, m_blockedReason, m_state.rootFolderID, m_state.incidentFolders,
                            m_saveProblem};
    fillRisk(snapshot);
    emit published(snapshot);
}

} // namespace quedra
