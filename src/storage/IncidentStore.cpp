/*
 * Keeps the incidents as a list in memory and mirrors each change to disk through one serial
 * queue. A change goes into the list first; then the signal is emitted, the JSON is encoded on the
 * calling thread and only finished bytes and paths are handed to the queue, so no job reads the
 * list. JSON saves, route rows, folder removal and log snapshots share that queue and so take
 * effect in call order. Loading has two halves: reading builds a result without touching a store,
 * and taking it installs the list and saves just the incidents that changed. Write results travel
 * back to the store's thread as text, empty for success.
 */
#include "storage/IncidentStore.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include "storage/BlockFileProbe.h"
#include "storage/BlockNames.h"
#include "storage/IncidentCodec.h"
#include "storage/LocationLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace quedra {
namespace {

// Backup tools that honour the cache-directory convention skip the incidents: the evidence is
// uploaded to Drive instead, and the blocks are large.
void markExcludedFromBackups(const QString &root)
{
    QFile tag(root + QStringLiteral("/CACHEDIR.TAG"));
    // An existing tag is left as it is, and a failure to create one is not reported, since
    // recording does not depend on it.
    if (tag.exists() || !tag.open(QIODevice::WriteOnly))
        return;
    tag.write("Signature: 8a477f597d28d172789f06886806bc55\n"
              "# Quedra incident recordings: uploaded to Google Drive, not backed up.\n");
}

QString routeLogFailure(const QString &platformText)
{
    return QStringLiteral("No se pudo escribir el registro de ubicaciones: %1").arg(platformText);
}

// Empty on success, else the failure. A header cut short is removed, so the next row starts the file again.
QString writeHeaderIfMissing(const QString &logPath)
{
    if (QFileInfo::exists(logPath))
        return {};
    QFile file(logPath);
    // NewOnly refuses a file that appeared after the check above, so a log with rows in it is
    // never truncated here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return routeLogFailure(file.errorString());
    if (writeWhole(file, LocationLog::headerLine()))
        return {};
    // The text is taken before remove(), which resets the file's error state.
    const QString failure = routeLogFailure(file.errorString());
    file.remove();
    return failure;
}

// Empty on success, else the failure; a row that does not fit whole is taken back, because the next row
// would otherwise continue the cut one.
QString appendWholeRow(const QString &logPath, const QByteArray &row)
{
    if (!QFileInfo(QFileInfo(logPath).absolutePath()).isDir())
        return {}; // the incident was deleted meanwhile: the row has nowhere to go
    if (const QString failure = writeHeaderIfMissing(logPath); !failure.isEmpty())
        return failure;
    QFile file(logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return routeLogFailure(file.errorString());
    // The size to return to if the row is cut: with 4000 bytes in the log and 30 of an 80-byte row
    // written, the resize below brings the file back to 4000.
    const qint64 before = file.size();
    if (writeWhole(file, row))
        return {};
    const QString failure = routeLogFailure(file.errorString());
    file.resize(before);
    return failure;
}

// Either match counts: a chunk numbered 3 claims block 3 even under another file name, so adoption
// creates neither a second chunk for one file nor two chunks with one number.
bool recordsBlock(const Incident &incident, qint64 index, const QString &fileName)
{
    return std::any_of(incident.chunks.begin(), incident.chunks.end(), [&](const IncidentChunk &chunk) {
        return chunk.index == index || chunk.fileName == fileName;
    });
}

// Keeps the chunks in ascending index: 1, 2, 4 plus 3 becomes 1, 2, 3, 4. It does not look for
// duplicates; callers check first.
void insertChunk(Incident &incident, const IncidentChunk &chunk)
{
    incident.chunks.append(chunk);
    std::stable_sort(incident.chunks.begin(), incident.chunks.end(),
                     [](const IncidentChunk &a, const IncidentChunk &b) { return a.index < b.index; });
}

// The chunk a block file makes when it holds at least one whole fragment.
std::optional<IncidentChunk> chunkOfBlockFile(const QString &path, qint64 index)
{
    const auto facts = BlockFileProbe::probe(path);
    if (!facts || facts->completeFragments == 0)
        return std::nullopt;
    // A block without the stamp began about its playable length before its last write.
    const QDateTime startedAt = facts->startedAt.value_or(
        QFileInfo(path).lastModified().toUTC().addMSecs(-qRound64(facts->duration * 1000)));
    // The remote name is built from the same start as the chunk. Without a stamp, a last write at
    // 10:00:30.000 and a duration of 12.5 s give a start of 10:00:17.500. The id is new on each
    // call, so the chunk has to be saved to keep its identity across runs.
    return IncidentChunk{QUuid::createUuid(), index,           QFileInfo(path).fileName(),
                         chunkRemoteName(index, startedAt), startedAt, facts->duration, facts->byteCount};
}

// Replaces the file with `bytes` whole, or leaves it; nothing on success, else the reason.
std::optional<QString> writeFileDurably(const QString &path, const QByteArray &bytes)
{
    // Unbuffered: a buffered QSaveFile flushes only while committing, ignores a short write there and
    // replaces the good file with the cut one.
    QSaveFile file(path);
    // Returning before the commit leaves the target untouched, because QSaveFile discards its
    // temporary file when it is destroyed uncommitted.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeWhole(file, bytes))
        return file.errorString();
    return commitDurably(file);
}

QString incidentFilePath(const QString &directory)
{
    return directory + QStringLiteral("/incident.json");
}

struct ReadIncidents {
    QList<Incident> incidents;
    QStringList rejected;
    // Ids rather than positions, because the incidents are sorted after this list is filled.
    QList<QUuid> repaired;
};

// Looks one level deep. A file that does not decode adds a text but no incident; one decoded with
// entries left out adds its texts, the incident and its id in `repaired`.
ReadIncidents readUnder(const QString &root)
{
    ReadIncidents read;
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        QFile file(incidentFilePath(root + QLatin1Char('/') + entry));
        // A folder without an incident.json that opens is passed over without a text.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList rejected;
        auto incident = IncidentCodec::decode(file.readAll(), &rejected);
        if (!incident)
            rejected = {QStringLiteral("no se pudo leer; se deja como está")};
        for (const QString &text : std::as_const(rejected))
            read.rejected.append(file.fileName() + QStringLiteral(": ") + text);
        if (!incident)
            continue;
        if (!rejected.isEmpty())
            read.repaired.append(incident->id);
        read.incidents.append(std::move(*incident));
    }
    // Newest first; incidents with equal starts stay in the order the directory listing gave them.
    std::stable_sort(read.incidents.begin(), read.incidents.end(),
                     [](const Incident &a, const Incident &b) { return a.startedAt > b.startedAt; });
    return read;
}

} // namespace

IncidentStore::IncidentStore(const QString &baseDirectory, QObject *parent)
    : IncidentStore(baseDirectory, ReadLater{}, parent)
{
    // The delegated constructor has already created the root, so a first run reads an empty folder
    // and ends with an empty list.
    takeStored(readStored(m_root));
}

IncidentStore::IncidentStore(const QString &baseDirectory, ReadLater, QObject *parent)
    : QObject(parent), m_root(incidentsRootOf(baseDirectory))
{
    prepareIncidentsRoot();
}

IncidentStore::~IncidentStore()
{
    // Queued jobs capture `this` and post their reports to it, so they must finish while the
    // members still exist.
    waitForPendingWrites();
}

std::optional<Incident> IncidentStore::incident(const QUuid &id) const
{
    const auto it = std::find_if(m_incidents.begin(), m_incidents.end(),
                                 [&](const Incident &incident) { return incident.id == id; });
    if (it == m_incidents.end())
        return std::nullopt;
    return *it;
}

Incident IncidentStore::createIncident()
{
    // One reading of the clock serves both the start and the Drive folder name, so the two agree.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Incident incident{QUuid::createUuid(), now, std::nullopt, incidentDriveFolderName(now), {}};
    const QString directory = incidentDirectory(incident.id);
    // The folder has to exist before the job below, which creates the route log in it.
    QDir().mkpath(directory);
    const QString logPath = locationLogPath(incident.id);
    // The new folder's entry in the root is synced; the files in it are synced with the folder's own entries.
    m_ioQueue.sync([this, directory, logPath] {
        syncDirectoryOf(directory);
        reportWrite(writeHeaderIfMissing(logPath));
    });

    // Putting the new incident in front keeps the list newest first without sorting.
    QList<Incident> incidents = m_incidents;
    incidents.prepend(incident);
    setIncidents(std::move(incidents));
    saveIncident(incident);
    return incident;
}

void IncidentStore::finishIncident(const QUuid &id)
{
    for (Incident &incident : m_incidents) {
        if (incident.id != id)
            continue;
        // Finishing an incident again moves its end to the later time; an unknown id changes
        // nothing.
        incident.endedAt = QDateTime::currentDateTimeUtc();
        // `incident` refers into m_incidents and is read again by the save, so a directly
        // connected slot must not add or remove incidents.
        emit incidentsChanged();
        saveIncident(incident);
        return;
    }
}

std::optional<Incident> IncidentStore::addChunk(const IncidentChunk &chunk, const QUuid &incidentID)
{
    for (Incident &incident : m_incidents) {
        if (incident.id != incidentID)
            continue;
        const bool known = std::any_of(incident.chunks.begin(), incident.chunks.end(),
                                       [&](const IncidentChunk &c) { return c.index == chunk.index; });
        // A chunk whose index is already there does not replace the first one, and no change is
        // signalled. The incident is still saved and returned, so repeating a call is harmless to
        // the list and writes the file again.
        if (!known) {
            insertChunk(incident, chunk);
            emit incidentsChanged();
        }
        saveIncident(incident);
        return incident;
    }
    return std::nullopt;
}

void IncidentStore::deleteIncident(const QUuid &id)
{
    QList<Incident> remaining = m_incidents;
    const auto removed = remaining.removeIf([&](const Incident &incident) { return incident.id == id; });
    if (removed > 0)
        setIncidents(std::move(remaining));
    const QString directory = incidentDirectory(id);
    // Queued behind earlier saves and rows, so those cannot recreate files after the removal. Rows
    // queued later find no folder and are dropped by appendWholeRow.
    m_ioQueue.async([directory] { QDir(directory).removeRecursively(); });
}

std::optional<AdoptedBlock> IncidentStore::adoptBlockFile(const QUuid &incidentID, const QString &filePath)
{
    const QFileInfo file(filePath);
    const auto index = blockNumber(file.fileName());
    // The folder is compared as cleaned text, so a path with ".." that resolves to this incident's
    // folder matches, while a block from another incident is refused.
    if (!index || QDir::cleanPath(file.absolutePath()) != incidentDirectory(incidentID))
        return std::nullopt;
    for (Incident &incident : m_incidents) {
        if (incident.id != incidentID)
            continue;
        if (recordsBlock(incident, *index, file.fileName()))
            return std::nullopt;
        // Probed on the calling thread, and only after the cheaper check that the block is not
        // recorded.
        const auto chunk = chunkOfBlockFile(filePath, *index);
        if (!chunk)
            return std::nullopt;
        insertChunk(incident, *chunk);
        emit incidentsChanged();
        saveIncident(incident);
        return AdoptedBlock{incidentID, *chunk};
    }
    return std::nullopt;
}

qint64 IncidentStore::highestBlockNumberOnDisk(const QUuid &incidentID) const
{
    // Names that yield no number count as 0; blocks 1 and 4 on disk give 4, gaps included.
    qint64 highest = 0;
    for (const QString &name : blockFileNames(incidentDirectory(incidentID)))
        highest = std::max(highest, blockNumber(name).value_or(0));
    return highest;
}

QString IncidentStore::incidentDirectory(const QUuid &id) const
{
    return m_root + QLatin1Char('/') + uuidText(id);
}

QString IncidentStore::chunkPath(const IncidentChunk &chunk, const QUuid &incidentID) const
{
    return incidentDirectory(incidentID) + QLatin1Char('/') + chunk.fileName;
}

QStringList IncidentStore::availableChunkPaths(const QUuid &incidentID) const
{
    const auto found = incident(incidentID);
    if (!found)
        return {};
    QList<IncidentChunk> chunks = found->chunks;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const IncidentChunk &a, const IncidentChunk &b) { return a.index < b.index; });
    QStringList paths;
    for (const IncidentChunk &chunk : chunks) {
        const QString path = chunkPath(chunk, incidentID);
        // Files no longer on disk are skipped, so the result can be shorter than the chunk list:
        // chunks 1, 2 and 3 with 2 missing give the paths of 1 and 3.
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

QString IncidentStore::relativePath(const QString &filePath) const
{
    const QString path = QDir::cleanPath(filePath);
    // The trailing slash keeps a sibling such as "Incidents-old" from passing as the root; a file
    // there gives its bare name.
    const QString prefix = m_root + QLatin1Char('/');
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return QFileInfo(path).fileName();
}

QString IncidentStore::locationLogPath(const QUuid &incidentID) const
{
    return incidentDirectory(incidentID) + QLatin1Char('/') + QLatin1String(LocationLog::kFileName);
}

void IncidentStore::appendLocation(const LocationSample &sample, const QUuid &incidentID)
{
    const QString logPath = locationLogPath(incidentID);
    // Formatted before queuing, so the job needs neither the sample nor the list and the time zone
    // is that of the call.
    const QByteArray bytes = LocationLog::row(sample);
    m_ioQueue.async([this, logPath, bytes] { reportWrite(appendWholeRow(logPath, bytes)); });
}

FileCopyResult IncidentStore::copyLocationLog(const QUuid &incidentID, const QString &destination)
{
    const QString source = locationLogPath(incidentID);
    FileCopyResult result;
    // Capturing by reference works because sync returns only after the job has run. Rows queued
    // before this call are in the copy.
    m_ioQueue.sync([&] {
        if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
            result.errorText = QStringLiteral("No se pudo crear la carpeta de destino.");
            return;
        }
        // QFile::copy does not overwrite, so an earlier copy has to go first.
        if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            result.errorText = QStringLiteral("No se pudo reemplazar la copia anterior.");
            return;
        }
        QFile file(source);
        if (!file.copy(destination)) {
            result.errorText = file.errorString();
            return;
        }
        result.size = QFileInfo(destination).size();
    });
    return result;
}

void IncidentStore::waitForPendingWrites()
{
    // An empty job takes its place behind the queued ones; once it has run, so have they.
    m_ioQueue.sync([] {});
}

void IncidentStore::prepareIncidentsRoot()
{
    QDir().mkpath(m_root);
    markExcludedFromBackups(m_root);
}

QList<Incident> IncidentStore::readIncidentsUnder(const QString &root, QStringList *rejected)
{
    ReadIncidents read = readUnder(root);
    // The caller's list is replaced, not added to.
    if (rejected)
        *rejected = std::move(read.rejected);
    return std::move(read.incidents);
}

QString IncidentStore::incidentsRootOf(const QString &baseDirectory)
{
    // Absolute and cleaned, which the text comparisons in adoptBlockFile and relativePath rely on.
    return QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(QStringLiteral("Incidents")));
}

StoredIncidents IncidentStore::readStored(const QString &root)
{
    ReadIncidents read = readUnder(root);
    StoredIncidents stored{std::move(read.incidents), {}, std::move(read.rejected), std::move(read.repaired)};
    for (Incident &incident : stored.incidents) {
        // Built from the id inside the file, as the save path is, not from the name of the folder
        // that was listed.
        const QString directory = root + QLatin1Char('/') + uuidText(incident.id);
        for (const QString &name : blockFileNames(directory)) {
            const auto index = blockNumber(name);
            if (!index || recordsBlock(incident, *index, name))
                continue;
            const auto chunk = chunkOfBlockFile(directory + QLatin1Char('/') + name, *index);
            if (!chunk)
                continue;
            // Inserted before the next name is looked at, so recordsBlock also sees blocks adopted
            // earlier in this loop.
            insertChunk(incident, *chunk);
            stored.adopted.append(AdoptedBlock{incident.id, *chunk});
        }
    }
    return stored;
}

// Replaces whatever the list holds, so it belongs before any incident is created. The adopted and
// rejected lists are set first, so slots on incidentsChanged already see them.
void IncidentStore::takeStored(StoredIncidents stored)
{
    m_adoptedAtLoad = std::move(stored.adopted);
    m_rejectedAtLoad = std::move(stored.rejected);
    setIncidents(std::move(stored.incidents));
    const QSet<QUuid> repaired(stored.repaired.begin(), stored.repaired.end());
    QSet<QUuid> adopting;
    for (const AdoptedBlock &block : std::as_const(m_adoptedAtLoad))
        adopting.insert(block.incidentID);
    for (const Incident &incident : std::as_const(m_incidents)) {
        // Repair goes first: its save also contains any adopted chunks, so an incident in both
        // sets is written once, after its copy aside.
        if (repaired.contains(incident.id))
            saveRepairedIncident(incident);
        else if (adopting.contains(incident.id))
            saveIncident(incident);
    }
}

void IncidentStore::saveIncident(const Incident &incident)
{
    const QString path = incidentFilePath(incidentDirectory(incident.id));
    // Encodes the whole incident as it is now; with several saves queued, the last one queued
    // decides the file's content.
    const QByteArray bytes = IncidentCodec::encode(incident);
    m_ioQueue.async([this, path, bytes] {
        const std::optional<QString> failure = writeFileDurably(path, bytes);
        reportWrite(failure ? QStringLiteral("No se pudo guardar el incidente: %1").arg(*failure) : QString());
    });
}

void IncidentStore::saveRepairedIncident(const Incident &incident)
{
    const QString path = incidentFilePath(incidentDirectory(incident.id));
    const QString aside = path + QStringLiteral(".rejected-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    const QByteArray bytes = IncidentCodec::encode(incident);
    m_ioQueue.async([this, path, aside, bytes] {
        // Opened inside the job, so it reads the file as earlier queued writes left it.
        QFile stored(path);
        std::optional<QString> failure;
        if (!stored.open(QIODevice::ReadOnly))
            failure = stored.errorString();
        else if (QFileInfo::exists(aside))
            failure = QStringLiteral("%1 ya existe").arg(aside);
        else
            failure = writeFileDurably(aside, stored.readAll());
        // Stopping here leaves incident.json with its rejected entries still in it, so the next
        // load finds them again.
        if (failure) {
            reportWrite(QStringLiteral("No se pudo apartar el incidente leído en parte: %1").arg(*failure));
            return;
        }
        failure = writeFileDurably(path, bytes);
        reportWrite(failure ? QStringLiteral("No se pudo guardar el incidente: %1").arg(*failure) : QString());
    });
}

void IncidentStore::reportWrite(const QString &failure)
{
    // Posted to the store itself: a report still on its way when the store goes is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            // Runs on the store's thread, the one place the text changes. Three equal failures in
            // a row signal once. JSON and route writes share the text, so a row that succeeds
            // clears an earlier save failure.
            if (m_lastWriteError == failure)
                return;
            m_lastWriteError = failure;
            emit lastWriteErrorChanged();
        },
        Qt::QueuedConnection);
}

void IncidentStore::setIncidents(QList<Incident> incidents)
{
    m_incidents = std::move(incidents);
    emit incidentsChanged();
}

} // namespace quedra
