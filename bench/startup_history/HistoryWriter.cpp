/*
 * Builds a synthetic data directory, incident by incident, while one upload queue gathers the jobs
 * in memory and is saved after the last incident. Ids tie the pieces together: an incident's id
 * names its directory and keys its remote folder, and a chunk's id and index are repeated in its
 * job. The first failure ends the run with its text and leaves what was already written in place.
 */
#include "HistoryWriter.h"

#include "storage/BlockNames.h"
#include "storage/Incident.h"
#include "storage/IncidentCodec.h"
#include "storage/IncidentStore.h"
#include "storage/LocationLog.h"
#include "uploads/UploadQueueFile.h"

#include <QDir>
#include <QFile>

namespace {

using namespace quedra;

constexpr double kBlockSeconds = 60;
// Recorded in each chunk although its file stays empty; 95 MB in 60 s is about 12.7 Mbit/s.
constexpr qint64 kBlockBytes = 95'000'000;

// A short write counts as a failure. Empty bytes succeed, since 0 equals 0, and leave an empty
// file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A Drive file id of the usual length, the same for the same job.
QString driveID(const QUuid &id)
{
    // Id128 gives 32 hex digits without braces or dashes, so the result has 33 characters.
    return QStringLiteral("1") + id.toString(QUuid::Id128).left(32);
}

// Fills in a job as finished at the first attempt, 90 s after it was created. Callers add the
// chunk or kind, and may set it back to waiting.
UploadJob doneJob(const Incident &incident, const QString &relativePath, const QString &remoteName,
                  const QString &mimeType, const QDateTime &at)
{
    UploadJob job;
    job.id = QUuid::createUuid();
    job.incidentID = incident.id;
    job.folderName = incident.driveFolderName;
    job.relativePath = relativePath;
    job.remoteName = remoteName;
    job.mimeType = mimeType;
    job.createdAt = at;
    job.phase = UploadJob::Phase::done;
    job.remoteFileID = driveID(job.id);
    job.attempts = 1;
    job.uploadedAt = at.addSecs(90);
    return job;
}

} // namespace

QString writeHistory(const QString &dataDirectory, const HistoryShape &shape)
{
    const QString root = IncidentStore::incidentsRootOf(dataDirectory);
    UploadQueueState queue;
    queue.rootFolderID = driveID(QUuid::createUuid());
    // Midnight UTC, as many days back as there are incidents. With 500, the last one (n = 499)
    // starts yesterday at 08:00, so no start lies in the future.
    const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-shape.incidents).date().startOfDay(Qt::UTC);
    for (int n = 0; n < shape.incidents; ++n) {
        const QDateTime startedAt = first.addDays(n).addSecs(8 * 3600);
        Incident incident{QUuid::createUuid(), startedAt, startedAt.addSecs(qint64(shape.blocksPerIncident * kBlockSeconds)),
                          incidentDriveFolderName(startedAt), {}};
        const QString directory = root + QLatin1Char('/') + uuidText(incident.id);
        if (!QDir().mkpath(directory))
            return QStringLiteral("could not create %1").arg(directory);
        const bool newest = n == shape.incidents - 1;
        for (int index = 1; index <= shape.blocksPerIncident; ++index) {
            // Indexes count from 1: block 1 starts with the incident and block 60 starts 59
            // minutes later.
            const QDateTime blockStart = startedAt.addSecs(qint64((index - 1) * kBlockSeconds));
            const IncidentChunk chunk{QUuid::createUuid(), index, chunkFileName(index), chunkRemoteName(index, blockStart),
                                      blockStart, kBlockSeconds, kBlockBytes};
            incident.chunks.append(chunk);
            if (!writeFile(directory + QLatin1Char('/') + chunk.fileName, {}))
                return QStringLiteral("could not write the block %1").arg(chunk.fileName);
            UploadJob job = doneJob(incident, uuidText(incident.id) + QLatin1Char('/') + chunk.fileName, chunk.remoteName,
                                    QStringLiteral("video/quicktime"), blockStart.addSecs(qint64(kBlockSeconds)));
            job.chunkID = chunk.id;
            job.chunkIndex = chunk.index;
            // A waiting job must not keep traces of an upload, so the remote id, time and attempt
            // are cleared as well. The newest incident's route log job, made below, stays done.
            if (newest) {
                job.phase = UploadJob::Phase::waiting;
                job.remoteFileID.reset();
                job.uploadedAt.reset();
                job.attempts = 0;
            }
            queue.jobs.append(job);
        }
        const QString log = directory + QLatin1Char('/') + QLatin1String(LocationLog::kFileName);
        if (!writeFile(log, LocationLog::headerLine()))
            return QStringLiteral("could not write %1").arg(log);
        UploadJob logJob = doneJob(incident, uuidText(incident.id) + QLatin1Char('/') + QLatin1String(LocationLog::kFileName),
                                   QStringLiteral("ubicaciones.csv"), QStringLiteral("text/csv"), *incident.endedAt);
        logJob.kind = UploadJob::Kind::locationLog;
        queue.jobs.append(logJob);
        queue.incidentFolders.insert(incident.id, driveID(QUuid::createUuid()));
        // Encoded only after the block loop, because that loop fills incident.chunks.
        if (!writeFile(directory + QStringLiteral("/incident.json"), IncidentCodec::encode(incident)))
            return QStringLiteral("could not write the incident %1").arg(uuidText(incident.id));
    }
    if (const auto failure = UploadQueueFile(dataDirectory).save(queue))
        return *failure;
    return {};
}
