// Nothing counts as uploaded on the server's word alone: a job is done when Drive holds a file of
// the local file's size and MD5. The same check decides, after a launch, which blocks and route
// logs without a job are already in Drive and which must still be uploaded.

#include "uploads/FileDigest.h"
#include "uploads/UploadCoordinator.h"
#include "uploads/UploadJobChanges.h"

#include <QFileInfo>

namespace quedra {
namespace {

const QString kUnconfirmedText =
    QStringLiteral("Google Drive no confirmó el tamaño ni el MD5 del archivo subido; se volverá a comprobar.");

QString mismatchText(const StoredFile &stored, const FileDigest &local)
{
    return QStringLiteral("La copia en Google Drive no coincide con el archivo del teléfono (%1 bytes, MD5 %2; "
                          "en el teléfono %3 bytes, MD5 %4); se volverá a subir.")
        .arg(stored.size ? QString::number(*stored.size) : QStringLiteral("?"), stored.md5Checksum.value_or(QStringLiteral("?")))
        .arg(local.size)
        .arg(local.md5);
}

bool holds(const StoredFile &stored, const FileDigest &local)
{
    return stored.size == local.size && stored.md5Checksum == local.md5;
}

} // namespace

QCoro::Task<> UploadCoordinator::verifyUpload(QUuid jobID, StoredFile stored, bool answerOfStatusQuery)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const UploadJob *job = findJob(jobID);
    if (!job)
        co_return;
    if (!stored.size || !stored.md5Checksum) {
        // The session still answers for the file: ask it again, with the fields we need.
        if (answerOfStatusQuery) {
            updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::recordFailure(j, kUnconfirmedText, now); });
        } else {
            updateJob(jobID, [](UploadJob &j) {
                j.phase = UploadJob::Phase::waiting;
                j.needsStatusQuery = true;
                j.notBefore.reset();
            });
        }
        co_return;
    }
    const std::optional<QString> path = localFile(*job);
    if (!path) {
        updateJob(jobID, [](UploadJob &j) {
            UploadJobChanges::setPhaseAfterError(j, UploadJob::Phase::abandoned, DriveError::missingLocalFile().description());
        });
        co_return;
    }
    const Result<FileDigest> local = co_await fileDigest(*path);
    if (!local) {
        handleError(jobID, local.failure());
        co_return;
    }
    if (holds(stored, *local)) {
        m_parts.removeTemporaryFiles(jobID);
        updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::markUploaded(j, stored.id, now); });
        co_return;
    }
    const QString text = mismatchText(stored, *local);
    m_parts.removeTemporaryFiles(jobID);
    updateJob(jobID, [&](UploadJob &j) {
        UploadJobChanges::clearSession(j);
        // The next upload replaces the wrong copy instead of leaving it beside the right one.
        if (stored.id)
            j.remoteFileID = stored.id;
        UploadJobChanges::recordFailure(j, text, now);
    });
}

QCoro::Task<Result<bool>> UploadCoordinator::adoptFileInDrive(QUuid jobID, QString folderID, QString sourcePath)
{
    const UploadJob *job = findJob(jobID);
    // A route log's earlier sessions leave no trace once the log is asked for again, so it always
    // looks; a block looks when an earlier attempt may have handed its bytes over.
    const bool mayExist = job
        && (job->kind == UploadJob::Kind::locationLog || job->needsStatusQuery || job->attempts > 0);
    if (!mayExist) {
        Result<bool> nothingToAdopt(false);
        co_return nothingToAdopt;
    }
    const QString name = job->remoteName;
    const Result<QList<StoredFile>> namesakes = co_await m_drive->filesNamed(name, folderID);
    if (!namesakes) {
        Result<bool> failed(namesakes.failure());
        co_return failed;
    }
    std::optional<StoredFile> adopted;
    for (const StoredFile &file : *namesakes) {
        if (file.id) {
            adopted = file;
            break;
        }
    }
    if (!adopted || !findJob(jobID)) {
        Result<bool> nothingFound(false);
        co_return nothingFound;
    }
    const Result<FileDigest> local = co_await fileDigest(sourcePath);
    if (!findJob(jobID)) {
        Result<bool> gone(false);
        co_return gone;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const StoredFile &file : *namesakes) {
        if (file.id && local && holds(file, *local)) {
            m_parts.removeTemporaryFiles(jobID);
            updateJob(jobID, [&](UploadJob &j) { UploadJobChanges::markUploaded(j, file.id, now); });
            Result<bool> done(true);
            co_return done;
        }
    }
    updateJob(jobID, [&](UploadJob &j) { j.remoteFileID = adopted->id; });
    Result<bool> replaces(false);
    co_return replaces;
}

QCoro::Task<bool> UploadCoordinator::verifyUnqueued()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_unverified.isEmpty())
        co_return true;
    if (m_verifyNotBefore && *m_verifyNotBefore > now)
        co_return false;
    network();
    while (!m_unverified.isEmpty()) {
        const Incident incident = m_unverified.first().incident;
        const Result<QList<StoredFile>> inDrive = co_await filesInIncidentFolder(incident);
        if (!inDrive) {
            const Failure &failure = inDrive.failure();
            const bool offline = failure.severity() == Severity::connectivity;
            if (!offline)
                ++m_verifyFailures;
            // Drive keeps failing otherwise: queue them unchecked rather than hold every upload back.
            // Nothing is lost; at worst a block already in Drive is uploaded once more.
            if (m_verifyFailures >= 3) {
                const QList<Unverified> unchecked = std::exchange(m_unverified, {});
                for (const Unverified &check : unchecked)
                    queueUnverified(check.incident, check.chunk, std::nullopt, std::nullopt);
                m_verifyFailures = 0;
                m_verifyNotBefore.reset();
                save();
                publish();
                co_return true;
            }
            m_verifyNotBefore = now.addSecs(offline ? 5 : UploadJobChanges::backoffSeconds(m_verifyFailures));
            co_return false;
        }
        QList<Unverified> checks;
        for (qsizetype i = m_unverified.size() - 1; i >= 0; --i) {
            if (m_unverified.at(i).incident.id == incident.id)
                checks.prepend(m_unverified.takeAt(i));
        }
        for (const Unverified &check : std::as_const(checks)) {
            const QString name = check.chunk ? check.chunk->remoteName : QStringLiteral("ubicaciones.csv");
            QList<StoredFile> namesakes;
            for (const StoredFile &file : *inDrive) {
                if (file.name == name)
                    namesakes.append(file);
            }
            std::optional<StoredFile> same;
            if (!namesakes.isEmpty()) {
                const QString path = check.chunk ? m_services.incidents.chunkPath(*check.chunk, incident.id)
                                                 : m_services.incidents.locationLogPath(incident.id);
                const Result<FileDigest> local = co_await fileDigest(path);
                for (const StoredFile &file : std::as_const(namesakes)) {
                    if (local && holds(file, *local))
                        same = file;
                }
            }
            const std::optional<StoredFile> other = namesakes.isEmpty() ? std::nullopt : std::optional(namesakes.first());
            queueUnverified(incident, check.chunk, same, other);
        }
        save();
        publish();
    }
    m_verifyFailures = 0;
    m_verifyNotBefore.reset();
    co_return true;
}

void UploadCoordinator::queueUnverified(const Incident &incident, const std::optional<IncidentChunk> &chunk,
                                        const std::optional<StoredFile> &sameInDrive,
                                        const std::optional<StoredFile> &otherInDrive)
{
    const bool queuedMeanwhile = std::any_of(m_state.jobs.begin(), m_state.jobs.end(), [&](const UploadJob &job) {
        return chunk ? job.chunkID == chunk->id : job.kind == UploadJob::Kind::locationLog && job.incidentID == incident.id;
    });
    // Queued by the recording meanwhile, or the incident was deleted while Drive was being asked.
    if (queuedMeanwhile || !QFileInfo::exists(m_services.incidents.incidentDirectory(incident.id)))
        return;
    UploadJob job = makeJob(incident, chunk ? UploadJob::Kind::videoChunk : UploadJob::Kind::locationLog, chunk);
    if (sameInDrive) {
        job.phase = UploadJob::Phase::done;
        job.remoteFileID = sameInDrive->id;
        job.uploadedAt = QDateTime::currentDateTimeUtc();
    } else if (!chunk && otherInDrive) {
        // One route log per incident folder: the newer log replaces the older one in place.
        job.remoteFileID = otherInDrive->id;
    }
    m_state.jobs.append(job);
}

QCoro::Task<Result<QList<StoredFile>>> UploadCoordinator::filesInIncidentFolder(Incident incident)
{
    // Only looked up, never created: a folder that does not exist holds nothing yet.
    std::optional<QString> folderID;
    if (const auto it = m_state.incidentFolders.constFind(incident.id); it != m_state.incidentFolders.constEnd()) {
        folderID = *it;
    } else {
        std::optional<QString> rootID = m_state.rootFolderID;
        if (!rootID) {
            const QString rootName = kRootFolderName;
            const Result<std::optional<QString>> root = co_await m_drive->findFolder(rootName, std::nullopt);
            if (!root) {
                Result<QList<StoredFile>> failed(root.failure());
                co_return failed;
            }
            rootID = *root;
            if (rootID)
                m_state.rootFolderID = rootID;
        }
        if (rootID) {
            const QString folderName = incident.driveFolderName;
            const std::optional<QString> parent = rootID;
            const Result<std::optional<QString>> folder = co_await m_drive->findFolder(folderName, parent);
            if (!folder) {
                Result<QList<StoredFile>> failed(folder.failure());
                co_return failed;
            }
            folderID = *folder;
            if (folderID)
                m_state.incidentFolders.insert(incident.id, *folderID);
        }
    }
    if (!folderID) {
        Result<QList<StoredFile>> nothing(QList<StoredFile>{});
        co_return nothing;
    }
    const QString id = *folderID;
    Result<QList<StoredFile>> listed = co_await m_drive->listFolder(id);
    if (!listed) {
        const DriveError *drive = listed.failure().driveError();
        // A cached folder that no longer exists: found again at the next try.
        if (drive && drive->kind == DriveError::Kind::http && drive->status == 404) {
            m_state.incidentFolders.remove(incident.id);
            m_state.rootFolderID.reset();
        }
    }
    co_return listed;
}

} // namespace quedra
