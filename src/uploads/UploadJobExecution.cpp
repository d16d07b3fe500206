// One attempt of one job: Drive folders, the bytes to send, the resumable session, the transfer,
// and what each outcome makes of the job.

#include "uploads/DirectUpload.h"
#include "uploads/LocalFileFailure.h"
#include "uploads/UploadCoordinator.h"
#include "uploads/UploadJobChanges.h"

#include <coroutine>
#include <utility>
#include <vector>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>

namespace quedra {

// A folder lookup that several job chains may wait for at once. Waiters are resumed from the
// coordinator's event loop, never from inside the chain that finished the lookup.
class FolderLookup {
public:
    // co_await on this suspends only while the result is missing. A chain that arrives after
    // finish() goes straight on, so it cannot be left in a list that nobody empties any more.
    struct Awaiter {
        FolderLookup *lookup;
        bool await_ready() const noexcept { return lookup->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { lookup->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }
    void finish(Result<QString> value, QObject *context)
    {
        // The result is set before any waiter is queued, because a resumed chain reads it at once.
        // Exchanging the list for an empty one means each handle is resumed once.
        result.emplace(std::move(value));
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // Empty while the lookup runs. Waiters copy it after they resume, and their shared_ptr keeps
    // the lookup alive although it has left m_folderTasks by then.
    std::optional<Result<QString>> result;

private:
    std::vector<std::coroutine_handle<>> waiters;
};

QNetworkAccessManager &UploadCoordinator::network()
{
    // Created on first use, on the coordinator's own thread.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // m_drive is created together with the manager, so network() has to run before anything
        // goes through m_drive.
        m_drive = std::make_unique<DriveAPI>(m_services.credentials, *m_network, m_services.endpoints);
    }
    return *m_network;
}

QCoro::Task<> UploadCoordinator::startJob(UploadJob job, bool appIsActive)
{
    // Called for its side effect: runJob uses m_drive from its first folder lookup on.
    network();
    co_await runJob(job.id, appIsActive);
    // Reached on every co_return of runJob, whether the attempt worked or not. The id leaves
    // m_running before startProcessing, so the new pass no longer sees this job as running.
    m_running.remove(job.id);
    startProcessing();
}

// Works in a fixed order: folder, source, session, body, transfer. A failing step gives its error
// to handleError and ends the attempt; there is no retry loop here, since a retry is a later
// attempt that starts from what the job has recorded.
QCoro::Task<> UploadCoordinator::runJob(QUuid id, bool appIsActive)
{
    using Phase = UploadJob::Phase;
    // After every suspension the job is read again: it may have been forgotten or changed.
    const auto current = [this, id](bool mustBeWaiting) -> UploadJob * {
        // The pointer is good only until the next co_await, because the job list may change while
        // the chain is suspended. Null means the attempt should stop without recording anything.
        UploadJob *job = findJob(id);
        return job && (!mustBeWaiting || job->phase == Phase::waiting) ? job : nullptr;
    };

    UploadJob *job = current(true);
    if (!job)
        co_return;
    const Result<QString> folder = co_await incidentFolderID(job->incidentID, job->folderName);
    if (!folder) {
        handleError(id, folder.failure());
        co_return;
    }
    // The folder lookup may have taken long. A job that has left waiting meanwhile is not sent;
    // the later checks ask only that it still exists.
    if (!current(true))
        co_return;
    const Result<Source> source = makeSource(id);
    if (!source) {
        handleError(id, source.failure());
        co_return;
    }
    job = current(false);
    if (!job)
        co_return;

    qint64 offset = 0;
    // A session without needsStatusQuery has had no transfer started on it, for instance because
    // the body file could not be made, so sending from offset 0 is right and the query is spared.
    if (job->sessionURL && job->needsStatusQuery) {
        const Result<ResumableUploadState> status = co_await m_drive->queryUploadStatus(*job->sessionURL, source->size);
        if (!status) {
            handleError(id, status.failure());
            co_return;
        }
        switch (status->kind) {
        case ResumableUploadState::Kind::completed: {
            // All bytes had arrived although the answer was lost, so nothing is sent again and the
            // attempt goes directly to verification.
            const StoredFile stored = status->file;
            co_await verifyUpload(id, stored, true);
            co_return;
        }
        case ResumableUploadState::Kind::incomplete:
            // Keeps the offset within the file: for a source of 1000 bytes, a reported 1200
            // becomes 1000 and the remainder is empty, not negative.
            offset = std::min(status->nextOffset, source->size);
            break;
        case ResumableUploadState::Kind::expired:
            // Without a session URL the code below opens a new session in this same attempt, so an
            // expired one costs no back-off.
            updateJob(id, [](UploadJob &j) {
                j.sessionURL.reset();
                j.sessionSize.reset();
            });
            offset = 0;
            break;
        }
    }
    job = current(false);
    if (!job)
        co_return;

    // Only a job with neither a session nor a known Drive file gets here. A true result ends the
    // attempt with no bytes sent; false goes on to open a session.
    if (!job->sessionURL && !job->remoteFileID) {
        const QString folderID = *folder;
        const QString sourcePath = source->path;
        const Result<bool> adopted = co_await adoptFileInDrive(id, folderID, sourcePath);
        if (!adopted) {
            handleError(id, adopted.failure());
            co_return;
        }
        if (*adopted)
            co_return;
        job = current(false);
        if (!job)
            co_return;
    }

    if (!job->sessionURL) {
        // A route log uploaded before, or a block whose Drive copy turned out different, replaces
        // the content of that Drive file instead of adding a second file of the same name.
        const bool replacesFile = job->remoteFileID.has_value();
        const QString mimeType = job->mimeType;
        // Two statements rather than a conditional: g++ 12 miscompiles co_await inside ?:.
        std::optional<Result<QUrl>> opened;
        if (replacesFile)
            opened.emplace(co_await m_drive->startUpdateSession(*job->remoteFileID, mimeType, source->size));
        else
            opened.emplace(co_await m_drive->startUploadSession(job->remoteName, *folder, mimeType, source->size));
        const Result<QUrl> &session = *opened;
        if (!session) {
            // The 404 is examined before handleError runs, because handleError knows nothing of
            // remoteFileID. Without the reset each retry would try to update the same missing
            // file.
            const DriveError *drive = session.failure().driveError();
            // The Drive file is gone (deleted, or another account): the next attempt creates it anew.
            if (replacesFile && drive && drive->kind == DriveError::Kind::http && drive->status == 404)
                updateJob(id, [](UploadJob &j) { j.remoteFileID.reset(); });
            handleError(id, session.failure());
            co_return;
        }
        updateJob(id, [&](UploadJob &j) {
            // The size is stored with the URL because makeSource reuses a route-log snapshot only
            // if its size still equals the one this session was opened for.
            j.sessionURL = *session;
            j.sessionSize = source->size;
        });
        offset = 0;
        job = current(false);
        if (!job)
            co_return;
    }

    // Request and body must start at the same offset. With a size of 1000 and an offset of 400,
    // the request is built for 400 of 1000 and the body file holds the last 600 bytes.
    const PreparedRequest request = DriveAPI::uploadRequest(*job->sessionURL, offset, source->size, job->mimeType);
    const Result<QString> body = m_parts.makeRemainderFile(source->path, offset, id);
    if (!body) {
        handleError(id, body.failure());
        co_return;
    }
    // From here on an interruption makes the next attempt ask the session how far it got.
    updateJob(id, [](UploadJob &j) {
        // Set before the transfer starts, not after it fails: if the process ends midway, no code
        // runs to set it then.
        j.needsStatusQuery = true;
        j.lastError.reset();
    });

    if (appIsActive) {
        // The job's id travels with the task as its description.
        const QString description = uuidText(id);
        const Result<qint64> task = co_await m_services.background.startUploadTask(request, *body, description);
        if (!task) {
            handleError(id, task.failure());
            co_return;
        }
        updateJob(id, [&](UploadJob &j) {
            // The attempt ends here with the transfer still under way. The phase takes the job out
            // of waiting, and the result comes in later through the coordinator's
            // handleTaskCompletion.
            j.phase = Phase::transferring;
            j.backgroundTaskID = *task;
        });
        co_return;
    }
    // With the app inactive the bytes go out on this chain, which waits for the answer. The job
    // stays in waiting meanwhile and has no background task id.
    const Result<HttpAnswer> answer = co_await uploadFile(network(), request, *body);
    if (answer) {
        const int status = answer->status;
        const QByteArray answerBody = answer->body;
        co_await handleResponse(id, status, answerBody);
    } else {
        handleError(id, answer.failure());
    }
}

// Two levels: the root folder, then the incident's folder inside it. Ids cached in m_state are
// returned without a request; handleError drops them when Drive answers notFound, which makes the
// next attempt look them up again.
QCoro::Task<Result<QString>> UploadCoordinator::incidentFolderID(QUuid incidentID, QString folderName)
{
    // Results are built before co_return throughout: g++ 12 mishandles a conversion inside it.
    if (const auto it = m_state.incidentFolders.constFind(incidentID); it != m_state.incidentFolders.constEnd()) {
        Result<QString> cached(*it);
        co_return cached;
    }
    QString rootID;
    if (m_state.rootFolderID) {
        rootID = *m_state.rootFolderID;
    } else {
        // Arguments of a co_await are named first: g++ 12 destroys temporaries there twice.
        const QString key = QStringLiteral("root");
        std::function<QCoro::Task<Result<QString>>()> request = [this] {
            return findOrCreateFolder(kRootFolderName, std::nullopt);
        };
        std::function<void(const QString &)> store = [this](const QString &id) { m_state.rootFolderID = id; };
        const Result<QString> root = co_await resolveFolder(key, request, store);
        if (!root) {
            Result<QString> failed(root.failure());
            co_return failed;
        }
        rootID = *root;
    }
    const QString key = uuidText(incidentID);
    // Captures by value, since the chain may be suspended between building the request and using
    // it.
    std::function<QCoro::Task<Result<QString>>()> request = [this, folderName, rootID] {
        return findOrCreateFolder(folderName, rootID);
    };
    std::function<void(const QString &)> store = [this, incidentID](const QString &id) {
        m_state.incidentFolders.insert(incidentID, id);
    };
    Result<QString> folder = co_await resolveFolder(key, request, store);
    co_return folder;
}

QCoro::Task<Result<QString>> UploadCoordinator::findOrCreateFolder(QString name, std::optional<QString> parentID)
{
    // Searching first keeps a lost cache from producing a second folder of the same name. A failed
    // search returns its error and creates nothing, because it does not show that the folder is
    // missing.
    const Result<std::optional<QString>> found = co_await m_drive->findFolder(name, parentID);
    if (!found) {
        Result<QString> failed(found.failure());
        co_return failed;
    }
    if (found->has_value()) {
        Result<QString> existing(found->value());
        co_return existing;
    }
    Result<QString> created = co_await m_drive->createFolder(name, parentID);
    co_return created;
}

// Lets one request serve every chain that needs the same folder. The first caller for a key does
// the work; those arriving before it ends wait and get a copy of its result, failure included.
// Without this, two jobs of a new incident could both find no folder and both create one.
QCoro::Task<Result<QString>> UploadCoordinator::resolveFolder(QString key,
                                                              std::function<QCoro::Task<Result<QString>>()> request,
                                                              std::function<void(const QString &)> store)
{
    if (const std::shared_ptr<FolderLookup> shared = m_folderTasks.value(key)) {
        co_await shared->wait();
        Result<QString> sharedResult = *shared->result;
        co_return sharedResult;
    }
    const auto lookup = std::make_shared<FolderLookup>();
    // Entered before the first suspension, so no other chain can slip in between the check above
    // and this line.
    m_folderTasks.insert(key, lookup);
    Result<QString> result = co_await request();
    // Removed on failure too, so a later attempt asks again instead of receiving the old error.
    // Nothing suspends between here and store(), so no chain can find both the map entry and the
    // cached id missing after a success.
    m_folderTasks.remove(key);
    if (result) {
        store(*result);
        save();
        publish();
    }
    // Comes after store() and save(), so resumed waiters find the id already in m_state.
    lookup->finish(result, this);
    co_return result;
}

std::optional<QString> UploadCoordinator::localFile(const UploadJob &job) const
{
    if (job.kind == UploadJob::Kind::locationLog)
        return m_parts.snapshotPath(job.id);
    const QString root = m_services.incidents.incidentsRoot();
    // cleanPath resolves ".." before the prefix test: with root /d/incidents, "../x" becomes /d/x
    // and is refused. The slash added to the root also refuses a sibling such as /d/incidents2.
    // makeSource turns the refusal into missingLocalFile.
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + job.relativePath);
    // A queue file edited by someone else must not make us upload a file outside the incidents.
    if (QDir::isAbsolutePath(job.relativePath) || !path.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return path;
}

Result<UploadCoordinator::Source> UploadCoordinator::makeSource(const QUuid &jobID)
{
    // Not checked for null: runJob has just found the job and nothing suspends in between.
    UploadJob *job = findJob(jobID);
    if (job->kind == UploadJob::Kind::videoChunk) {
        const std::optional<QString> path = localFile(*job);
        if (!path)
            return Failure(DriveError::missingLocalFile());
        const QFileInfo file(*path);
        if (!file.isFile())
            return Failure(DriveError::missingLocalFile());
        return Source{*path, file.size()};
    }

    const QString snapshot = m_parts.snapshotPath(jobID);
    const QFileInfo existing(snapshot);
    // An open session expects the rest of the very bytes it began with, so the frozen snapshot is
    // used again although the live log may have grown. With no stored size the comparison is false
    // and a new snapshot is taken.
    if (job->sessionURL && existing.isFile() && job->sessionSize == existing.size())
        return Source{snapshot, existing.size()};
    if (!QFileInfo::exists(m_services.incidents.locationLogPath(job->incidentID)))
        return Failure(DriveError::missingLocalFile());
    const FileCopyResult copy = m_services.incidents.copyLocationLog(job->incidentID, snapshot);
    if (!copy.ok())
        return localFileFailure(copy.errorText);
    // The snapshot now has new content, so an offset into the old session would join two versions
    // of the log.
    UploadJobChanges::clearSession(*job);
    save();
    publish();
    return Source{snapshot, *copy.size};
}

// Decides by status whether the session survives. It is kept after 308, 408, 429 and server
// errors, so the next attempt can resume, and dropped after the other 4xx codes, so the next one
// starts from byte 0.
QCoro::Task<> UploadCoordinator::handleResponse(QUuid jobID, int status, QByteArray body)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (status == 200 || status == 201) {
        const StoredFile stored = StoredFile::fromJson(body);
        co_await verifyUpload(jobID, stored, false);
    } else if (status == 308) {
        updateJob(jobID, [&](UploadJob &job) {
            // The server holds only part of the file. This counts as progress: attempts stays as
            // it is, and a fixed 2 s pause replaces the back-off.
            job.phase = UploadJob::Phase::waiting;
            job.needsStatusQuery = true;
            job.notBefore = now.addSecs(2);
        });
    } else if (status == 404 || status == 410) {
        // clearSession runs first and recordFailure does not touch the session, so the job waits
        // out its back-off and then opens a new one.
        updateJob(jobID, [&](UploadJob &job) {
            UploadJobChanges::clearSession(job);
            UploadJobChanges::recordFailure(job, UploadJobChanges::kSessionExpiredText, now);
        });
    } else if (status >= 400 && status <= 499 && status != 408 && status != 429) {
        const QString text = driveHTTPError(status, body).description();
        updateJob(jobID, [&](UploadJob &job) {
            UploadJobChanges::clearSession(job);
            UploadJobChanges::recordFailure(job, text, now);
        });
    } else {
        const QString text = driveHTTPError(status, body).description();
        updateJob(jobID, [&](UploadJob &job) { UploadJobChanges::recordFailure(job, text, now); });
    }
}

// Turns a failed step into the job's next state. Lost connectivity costs a short pause without
// counting an attempt, a fatal error waits without a new pause, a missing source abandons the job,
// and everything else counts as a failure with back-off.
void UploadCoordinator::handleError(const QUuid &jobID, const Failure &error)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DriveError *drive = error.driveError();
    if (drive && drive->kind == DriveError::Kind::http && drive->status == 404
        && drive->reason == QStringLiteral("notFound")) {
        UploadJob *job = findJob(jobID);
        if (!job)
            return;
        // The answer does not tell which id is stale, so both cached folder levels are forgotten,
        // and with them the session that was opened for the old folder.
        m_state.incidentFolders.remove(job->incidentID);
        m_state.rootFolderID.reset();
        UploadJobChanges::clearSession(*job);
        save();
        publish();
        updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::recordFailure(j, error.description(), now); });
        return;
    }
    switch (error.severity()) {
    case Severity::connectivity:
        updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::markOffline(j, now); });
        return;
    case Severity::fatal:
        // No back-off: the passes are blocked by the same cause until it is fixed.
        updateJob(jobID, [&](UploadJob &j) {
            UploadJobChanges::setPhaseAfterError(j, UploadJob::Phase::waiting, error.description());
        });
        return;
    case Severity::localFile:
        // Only the source itself found gone ends the job; a body or part that could not be read
        // is made again by the next attempt, which finds out whether the source is still there.
        if (error.is(DriveError::Kind::missingLocalFile)) {
            updateJob(jobID, [&](UploadJob &j) {
                UploadJobChanges::setPhaseAfterError(j, UploadJob::Phase::abandoned, error.description());
            });
            return;
        }
        break;
    case Severity::job:
        break;
    }
    updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::recordFailure(j, error.description(), now); });
}

} // namespace quedra

