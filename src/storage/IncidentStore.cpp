#include "storage/IncidentStore.h"

#include "storage/IncidentCodec.h"
#include "storage/LocationLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace quedra {
namespace {

// Backup tools that honour the cache-directory convention skip the incidents: the evidence is
// uploaded to Drive instead, and the blocks are large.
void markExcludedFromBackups(const QString &root)
{
    QFile tag(root + QStringLiteral("/CACHEDIR.TAG"));
    if (tag.exists() || !tag.open(QIODevice::WriteOnly))
        return;
    tag.write("Signature: 8a477f597d28d172789f06886806bc55\n"
              "# Quedra incident recordings: uploaded to Google Drive, not backed up.\n");
}

void writeHeaderIfMissing(const QString &logPath)
{
    if (QFileInfo::exists(logPath))
        return;
    QFile file(logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(LocationLog::headerLine());
}

} // namespace

IncidentStore::IncidentStore(const QString &baseDirectory, QObject *parent)
    : QObject(parent), m_root(QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(QStringLiteral("Incidents"))))
{
    prepareIncidentsRoot();
    m_incidents = loadIncidents();
}

IncidentStore::~IncidentStore()
{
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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Incident incident{QUuid::createUuid(), now, std::nullopt, incidentDriveFolderName(now), {}};
    const QString directory = incidentDirectory(incident.id);
    QDir().mkpath(directory);
    const QString logPath = locationLogPath(incident.id);
    m_ioQueue.sync([logPath] { writeHeaderIfMissing(logPath); });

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
        incident.endedAt = QDateTime::currentDateTimeUtc();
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
        if (!known) {
            incident.chunks.append(chunk);
            std::stable_sort(incident.chunks.begin(), incident.chunks.end(),
                             [](const IncidentChunk &a, const IncidentChunk &b) { return a.index < b.index; });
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
    m_ioQueue.async([directory] { QDir(directory).removeRecursively(); });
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
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

QString IncidentStore::relativePath(const QString &filePath) const
{
    const QString path = QDir::cleanPath(filePath);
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
    const QByteArray bytes = LocationLog::row(sample);
    m_ioQueue.async([logPath, bytes] {
        writeHeaderIfMissing(logPath);
        QFile file(logPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(bytes);
    });
}

FileCopyResult IncidentStore::copyLocationLog(const QUuid &incidentID, const QString &destination)
{
    const QString source = locationLogPath(incidentID);
    FileCopyResult result;
    m_ioQueue.sync([&] {
        if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
            result.errorText = QStringLiteral("No se pudo crear la carpeta de destino.");
            return;
        }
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
    m_ioQueue.sync([] {});
}

void IncidentStore::prepareIncidentsRoot()
{
    QDir().mkpath(m_root);
    markExcludedFromBackups(m_root);
}

QList<Incident> IncidentStore::loadIncidents() const
{
    QList<Incident> loaded;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        QFile file(m_root + QLatin1Char('/') + entry + QStringLiteral("/incident.json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (auto incident = IncidentCodec::decode(file.readAll()))
            loaded.append(std::move(*incident));
    }
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const Incident &a, const Incident &b) { return a.startedAt > b.startedAt; });
    return loaded;
}

void IncidentStore::saveIncident(const Incident &incident)
{
    const QString path = incidentDirectory(incident.id) + QStringLiteral("/incident.json");
    const QByteArray bytes = IncidentCodec::encode(incident);
    m_ioQueue.async([path, bytes] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(bytes);
        file.commit();
    });
}

void IncidentStore::setIncidents(QList<Incident> incidents)
{
    m_incidents = std::move(incidents);
    emit incidentsChanged();
}

} // namespace quedra
